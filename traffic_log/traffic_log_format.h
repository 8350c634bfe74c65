#pragma once
// The traffic log's lines, apart from the file they go to and the thread that writes them, in
// one include: the line buffer (log_buffer.h), the escaping (log_escape.h), the UTC time text
// (utc_time_text.h), an event as a record and its line (traffic_record.h), and the batches that
// carry records to the writer (record_batch.h). The line format is described in traffic_log.h.
#include "traffic_log/log_buffer.h"
#include "traffic_log/log_escape.h"
#include "traffic_log/record_batch.h"
#include "traffic_log/traffic_record.h"
#include "traffic_log/utc_time_text.h"
