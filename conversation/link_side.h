#pragma once
// Which of the console's two links an event is on: the client link (the console connected to
// a terminal) or a connection the server accepted (a terminal connected to the console). The
// reply planning, the per-terminal counters and the traffic log all name the link by it.
enum class LinkSide { Server, Client };
