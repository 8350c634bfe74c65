#pragma once
// The TCP options of Windows 10 (1709) that older SDK headers lack. Include after winsock2.h.
#ifndef TCP_KEEPALIVE
#define TCP_KEEPALIVE 3  // seconds without traffic before the first probe
#endif
#ifndef TCP_MAXRT
#define TCP_MAXRT 5  // seconds of retransmission before the connection fails
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
