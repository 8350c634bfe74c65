<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CommandLine</name>
    <message>
        <source>--auto-ack and --no-auto-ack contradict each other: give one</source>
        <translation>--auto-ack and --no-auto-ack contradict each other: give one</translation>
    </message>
    <message>
        <source>Server Port: the port Start Server listens on, 1 to 65535. Default 30000.</source>
        <translation>Server Port: the port Start Server listens on, 1 to 65535. Default 30000.</translation>
    </message>
    <message>
        <source>Start Server once the window shows; a failure is shown as after a click.</source>
        <translation>Start Server once the window shows; a failure is shown as after a click.</translation>
    </message>
    <message>
        <source>Client IP/Port: the terminal Connect Client connects to, a dotted IPv4 address (never a host name) and a port, e.g. 192.168.0.10:5000. Default 127.0.0.1:5000.</source>
        <translation>Client IP/Port: the terminal Connect Client connects to, a dotted IPv4 address (never a host name) and a port, e.g. 192.168.0.10:5000. Default 127.0.0.1:5000.</translation>
    </message>
    <message>
        <source>Connect Client once the window shows (after --start-server); a failure is shown as after a click.</source>
        <translation>Connect Client once the window shows (after --start-server); a failure is shown as after a click.</translation>
    </message>
    <message>
        <source>Main terminal number: the number replies and door commands carry, at most three characters. Default 100.</source>
        <translation>Main terminal number: the number replies and door commands carry, at most three characters. Default 100.</translation>
    </message>
    <message>
        <source>Sub terminal number: the number replies to &quot;lo&quot; and &quot;lc&quot; carry, at most three characters. Default 110.</source>
        <translation>Sub terminal number: the number replies to &quot;lo&quot; and &quot;lc&quot; carry, at most three characters. Default 110.</translation>
    </message>
    <message>
        <source>Send Delay Time Value: the pause after each byte of a control frame, in milliseconds, 0 to 1000. Default 1.</source>
        <translation>Send Delay Time Value: the pause after each byte of a control frame, in milliseconds, 0 to 1000. Default 1.</translation>
    </message>
    <message>
        <source>Tick the box that answers frames with ACK or 51 automatically (the default).</source>
        <translation>Tick the box that answers frames with ACK or 51 automatically (the default).</translation>
    </message>
    <message>
        <source>Untick the box that answers frames automatically.</source>
        <translation>Untick the box that answers frames automatically.</translation>
    </message>
    <message>
        <source>Tick the box that sends the door-open command DO after frames on the client link.</source>
        <translation>Tick the box that sends the door-open command DO after frames on the client link.</translation>
    </message>
    <message>
        <source>Tick the box that sends the door-close command DC after frames on the client link.</source>
        <translation>Tick the box that sends the door-close command DC after frames on the client link.</translation>
    </message>
    <message>
        <source>The language of the window: en (English) or ko (Korean, the window&apos;s own captions). Default: English where the system&apos;s locale asks for English (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else Korean.</source>
        <translation>The language of the window: en (English) or ko (Korean, the window&apos;s own captions). Default: English where the system&apos;s locale asks for English (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else Korean.</translation>
    </message>
    <message>
        <source>Records every event on both links in FILE, one line each with its UTC time: received blocks, sent frames with their pacing, connects, disconnects and errors. FILE is appended to, never truncated; it must open, or the console does not start.</source>
        <translation>Records every event on both links in FILE, one line each with its UTC time: received blocks, sent frames with their pacing, connects, disconnects and errors. FILE is appended to, never truncated; it must open, or the console does not start.</translation>
    </message>
    <message>
        <source>Characters each memo keeps, in Mi (1,048,576) characters; 0 for no limit. Default 64.</source>
        <translation>Characters each memo keeps, in Mi (1,048,576) characters; 0 for no limit. Default 64.</translation>
    </message>
    <message>
        <source>Test console for the TCP link protocol of door-controller terminals.</source>
        <translation>Test console for the TCP link protocol of door-controller terminals.</translation>
    </message>
    <message>
        <source>%1: %2
Try &apos;%1 --help&apos;.</source>
        <translation>%1: %2
Try &apos;%1 --help&apos;.</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>unexpected argument &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--fault: %1</source>
        <translation>--fault: %1</translation>
    </message>
    <message>
        <source>--faults cannot read %1: %2</source>
        <translation>--faults cannot read %1: %2</translation>
    </message>
    <message>
        <source>--faults %1, line %2: %3</source>
        <translation>--faults %1, line %2: %3</translation>
    </message>
    <message>
        <source>Fault rules from FILE, one a line; a # starts a comment. See --fault.</source>
        <translation>Fault rules from FILE, one a line; a # starts a comment. See --fault.</translation>
    </message>
    <message>
        <source>A fault in the automatic replies and door commands (never in hand-sent frames): [on CODES] ACTION [every N | chance P] [for TERMINALS]. CODES: ack, nak, do, dc, any. ACTION: drop, nak, delay DURATION, bad-check, cut N, twice, pause DURATION. TERMINALS: terminal numbers or ADDRESS[:PORT] of the peer answered. The first rule that takes a reply acts. Repeatable. E.g. --fault &apos;on ack drop every 2&apos;.</source>
        <translation>A fault in the automatic replies and door commands (never in hand-sent frames): [on CODES] ACTION [every N | chance P] [for TERMINALS]. CODES: ack, nak, do, dc, any. ACTION: drop, nak, delay DURATION, bad-check, cut N, twice, pause DURATION. TERMINALS: terminal numbers or ADDRESS[:PORT] of the peer answered. The first rule that takes a reply acts. Repeatable. E.g. --fault &apos;on ack drop every 2&apos;.</translation>
    </message>
    <message>
        <source>The seed of the draws of &apos;chance P&apos; fault rules, so a run repeats exactly. Default 1.</source>
        <translation>The seed of the draws of &apos;chance P&apos; fault rules, so a run repeats exactly. Default 1.</translation>
    </message>
    <message>
        <source>a port, 1 to 65535</source>
        <translation>a port, 1 to 65535</translation>
    </message>
    <message>
        <source>a dotted IPv4 address and a port, e.g. 192.168.0.10:5000</source>
        <translation>a dotted IPv4 address and a port, e.g. 192.168.0.10:5000</translation>
    </message>
    <message>
        <source>a terminal number of at most three characters, e.g. 100</source>
        <translation>a terminal number of at most three characters, e.g. 100</translation>
    </message>
    <message>
        <source>milliseconds, 0 to 1000</source>
        <translation>milliseconds, 0 to 1000</translation>
    </message>
    <message>
        <source>en or ko</source>
        <translation>en or ko</translation>
    </message>
    <message>
        <source>a file name</source>
        <translation>a file name</translation>
    </message>
    <message>
        <source>a whole number of Mi characters, 0 for no limit</source>
        <translation>a whole number of Mi characters, 0 for no limit</translation>
    </message>
    <message>
        <source>--%1 wants %2, not &apos;%3&apos;</source>
        <translation>--%1 wants %2, not &apos;%3&apos;</translation>
    </message>
    <message>
        <source>Tick Show time and terminal in both memos&apos; context menu: each new line starts with its time (HH:MM:SS.mmm) and the terminal&apos;s ADDRESS:PORT.</source>
        <translation>Tick Show time and terminal in both memos&apos; context menu: each new line starts with its time (HH:MM:SS.mmm) and the terminal&apos;s ADDRESS:PORT.</translation>
    </message>
    <message>
        <source>Writes the traffic of both links to FILE as a packet capture (pcapng) that Wireshark and tshark open: each connection a TCP conversation with its real addresses and ports, each byte at the time it passed. FILE is emptied first; it must open, or the console does not start. Needs no capture privileges.</source>
        <translation>Writes the traffic of both links to FILE as a packet capture (pcapng) that Wireshark and tshark open: each connection a TCP conversation with its real addresses and ports, each byte at the time it passed. FILE is emptied first; it must open, or the console does not start. Needs no capture privileges.</translation>
    </message>
    <message>
        <source>a whole number, 0 to 18446744073709551615</source>
        <translation>a whole number, 0 to 18446744073709551615</translation>
    </message>
    <message>
        <source>longer than %1 MiB, the most the console reads</source>
        <translation>longer than %1 MiB, the most the console reads</translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Save As</translation>
    </message>
</context>
<context>
    <name>Faults</name>
    <message>
        <source>a rule is empty</source>
        <translation>a rule is empty</translation>
    </message>
    <message>
        <source>expected ack, nak, do, dc or any</source>
        <translation>expected ack, nak, do, dc or any</translation>
    </message>
    <message>
        <source>expected drop, nak, delay, bad-check, cut, twice or pause</source>
        <translation>expected drop, nak, delay, bad-check, cut, twice or pause</translation>
    </message>
    <message>
        <source>expected the bytes that leave, 1 to 9</source>
        <translation>expected the bytes that leave, 1 to 9</translation>
    </message>
    <message>
        <source>expected a whole number, 1 or more</source>
        <translation>expected a whole number, 1 or more</translation>
    </message>
    <message>
        <source>expected a probability from 0 to 1, e.g. 0.5</source>
        <translation>expected a probability from 0 to 1, e.g. 0.5</translation>
    </message>
    <message>
        <source>expected a terminal number (e.g. 123) or an address with an optional port (e.g. 10.0.0.5:4000)</source>
        <translation>expected a terminal number (e.g. 123) or an address with an optional port (e.g. 10.0.0.5:4000)</translation>
    </message>
    <message>
        <source>expected every, chance, for or the end of the rule</source>
        <translation>expected every, chance, for or the end of the rule</translation>
    </message>
    <message>
        <source>cannot read the fault rule %1 at character %2: %3, found the end</source>
        <translation>cannot read the fault rule %1 at character %2: %3, found the end</translation>
    </message>
    <message>
        <source>cannot read the fault rule %1 at character %2: %3, not %4</source>
        <translation>cannot read the fault rule %1 at character %2: %3, not %4</translation>
    </message>
    <message>
        <source>expected a delay up to 60s with its unit, e.g. 300ms or 2s</source>
        <translation>expected a delay up to 60s with its unit, e.g. 300ms or 2s</translation>
    </message>
    <message>
        <source>expected a pause up to 1s with its unit, e.g. 5ms</source>
        <translation>expected a pause up to 1s with its unit, e.g. 5ms</translation>
    </message>
    <message>
        <source>more than %1 fault rules: the console takes at most %1</source>
        <translation>more than %1 fault rules: the console takes at most %1</translation>
    </message>
</context>
<context>
    <name>FaultsWindow</name>
    <message>
        <source>Faults</source>
        <translation>Faults</translation>
    </message>
    <message>
        <source>Fault rules</source>
        <translation>Fault rules</translation>
    </message>
    <message>
        <source>On</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Rule</source>
        <translation>Rule</translation>
    </message>
    <message>
        <source>Changed</source>
        <translation>Changed</translation>
    </message>
    <message>
        <source>New rule</source>
        <translation>New rule</translation>
    </message>
    <message>
        <source>[on CODES] ACTION [every N | chance P] [for TERMINALS]</source>
        <translation>[on CODES] ACTION [every N | chance P] [for TERMINALS]</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Message</translation>
    </message>
</context>
<context>
    <name>MemoView</name>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>Select &amp;All</source>
        <translation>Select &amp;All</translation>
    </message>
    <message>
        <source>C&amp;lear</source>
        <translation>C&amp;lear</translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <source>Show time and terminal</source>
        <translation>Show time and terminal</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Connect Client</source>
        <translation>Connect Client</translation>
    </message>
    <message>
        <source>DisConnect Client</source>
        <translation>DisConnect Client</translation>
    </message>
    <message>
        <source>단말기 번호를 입력하세요....</source>
        <translation>Please enter the terminal number....</translation>
    </message>
    <message>
        <source>통신 포트로 자료를 보냈습니다.</source>
        <translation>The data was sent to the communication port.</translation>
    </message>
    <message>
        <source>통신 포트로 자료를 보내지 못했습니다.</source>
        <translation>Sending the data to the communication port failed.</translation>
    </message>
    <message>
        <source>Received text</source>
        <translation>Received text</translation>
    </message>
    <message>
        <source>Server Port</source>
        <translation>Server Port</translation>
    </message>
    <message>
        <source>Start Server</source>
        <translation>Start Server</translation>
    </message>
    <message>
        <source>Send Data</source>
        <translation>Send Data</translation>
    </message>
    <message>
        <source>Received hex</source>
        <translation>Received hex</translation>
    </message>
    <message>
        <source>Send Addr &amp;&amp; CMD</source>
        <translation>Send Addr &amp;&amp; CMD</translation>
    </message>
    <message>
        <source>Client IP/Port</source>
        <translation>Client IP/Port</translation>
    </message>
    <message>
        <source>Client IP</source>
        <translation>Client IP</translation>
    </message>
    <message>
        <source>Client Port</source>
        <translation>Client Port</translation>
    </message>
    <message>
        <source>시간 계산하기/HEX and DateTime</source>
        <translation>Time calc/HEX and DateTime</translation>
    </message>
    <message>
        <source>Date Time Compute</source>
        <translation>Date Time Compute</translation>
    </message>
    <message>
        <source>Date Time Compute (HEX to DateTime)</source>
        <translation>Date Time Compute (HEX to DateTime)</translation>
    </message>
    <message>
        <source>시간 계산하기/DateTime=&gt;HexString</source>
        <translation>Time calc/DateTime=&gt;HexString</translation>
    </message>
    <message>
        <source>Date Time Compute (DateTime to HEX)</source>
        <translation>Date Time Compute (DateTime to HEX)</translation>
    </message>
    <message>
        <source>ACK 자동보내기 유무</source>
        <translation>Auto-send ACK</translation>
    </message>
    <message>
        <source>문열기 자동 보내기 유무</source>
        <translation>Auto-send door-open</translation>
    </message>
    <message>
        <source>문닫기 자동 보내기 유무</source>
        <translation>Auto-send door-close</translation>
    </message>
    <message>
        <source>ACK 보내기</source>
        <translation>Send ACK</translation>
    </message>
    <message>
        <source>Main 단말기번호</source>
        <translation>Main terminal no.</translation>
    </message>
    <message>
        <source>Sub 단말기번호</source>
        <translation>Sub terminal no.</translation>
    </message>
    <message>
        <source>Send Delay Time Value </source>
        <translation>Send Delay Time Value </translation>
    </message>
    <message>
        <source>DO 보내기</source>
        <translation>Send DO</translation>
    </message>
    <message>
        <source>DC 보내기</source>
        <translation>Send DC</translation>
    </message>
    <message>
        <source>[faults on]</source>
        <translation>[faults on]</translation>
    </message>
    <message>
        <source>Faults...</source>
        <translation>Faults...</translation>
    </message>
    <message>
        <source>Terminals...</source>
        <translation>Terminals...</translation>
    </message>
    <message>
        <source>Who is connected, and what each terminal sent (Ctrl+T)</source>
        <translation>Who is connected, and what each terminal sent (Ctrl+T)</translation>
    </message>
</context>
<context>
    <name>TrafficLog</name>
    <message>
        <source>The traffic log %1 could not be opened: %2</source>
        <translation>The traffic log %1 could not be opened: %2</translation>
    </message>
    <message>
        <source>The traffic log %1 could not be written: %2. Logging has stopped.</source>
        <translation>The traffic log %1 could not be written: %2. Logging has stopped.</translation>
    </message>
</context>
</TS>
