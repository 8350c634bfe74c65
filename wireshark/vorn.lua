-- Wireshark dissector for the Vorn terminal link: the TCP link between a door-controller
-- terminal and its console.
--
-- Control frames: STX, a two-character command code, the three-character terminal number,
-- "00", the check character (the XOR of the seven bytes before it, plus 0x20 when that XOR is
-- 0x20 or less), ETX: ten bytes. Data frames: SOH, the payload text, its CRC-16/ARC written as
-- four hex digits low byte first, EOT. Everything else on the link is bytes that are not a
-- frame; they never keep the frames after them from being found.
--
-- A stream is split as the project's frame parser (frames/frame_parser.h) splits it: at an
-- STX, ten bytes ending in ETX are a control frame; at an SOH, the bytes up to the first EOT
-- are a data frame when they hold at least the CRC text and the EOT is at most 65536 bytes
-- after the SOH (else the SOH starts nothing); any other byte, and a start byte that starts
-- nothing, is not a frame. A control frame's "00" field that is something else is flagged, as
-- a wrong check character is. Frames split over TCP segments are reassembled by the dissector
-- itself (see "The stream" below): a frame is shown whole in the packet that ends it, from a
-- data source of its own when it began in an earlier segment; several in one segment are each
-- shown. The work is linear in the bytes, whatever they hold and however they are cut into
-- segments. The Info column is the same with and without a protocol tree (the packet list
-- builds none). The tests compare its verdicts with that parser's.
--
-- Decoded on TCP ports 30000 and 5000 (preference "TCP ports"), and on any other port by a
-- heuristic that recognises a frame at the start of a segment.
--
-- Use without installing: tshark -X lua_script:vorn.lua ..., or copy this file into the
-- personal Lua plugins folder (Help > About Wireshark > Folders).

local vorn = Proto("vorn", "Vorn terminal link")

local SOH, STX, ETX, EOT = 0x01, 0x02, 0x03, 0x04
local CONTROL_SIZE = 10
local CRC_SIZE = 4
-- How far after an SOH its EOT is looked for.
local DATA_WINDOW = 65536

local pf = {
  kind = ProtoField.string("vorn.kind", "Kind"),
  length = ProtoField.uint32("vorn.length", "Length", base.DEC),
  start = ProtoField.uint8("vorn.start", "Start", base.HEX, { [SOH] = "SOH", [STX] = "STX" }),
  code = ProtoField.string("vorn.code", "Command code"),
  terminal = ProtoField.string("vorn.terminal", "Terminal number"),
  filler = ProtoField.string("vorn.filler", "Filler"),
  filler_ok = ProtoField.bool("vorn.filler_ok", "Filler is \"00\""),
  check = ProtoField.uint8("vorn.check", "Check character", base.HEX),
  check_expected = ProtoField.uint8("vorn.check_expected", "Expected check character", base.HEX),
  check_ok = ProtoField.bool("vorn.check_ok", "Check character correct"),
  payload = ProtoField.string("vorn.payload", "Payload"),
  crc = ProtoField.string("vorn.crc", "CRC text"),
  crc_expected = ProtoField.string("vorn.crc_expected", "Expected CRC text"),
  crc_ok = ProtoField.bool("vorn.crc_ok", "CRC correct"),
  stop = ProtoField.uint8("vorn.end", "End", base.HEX, { [ETX] = "ETX", [EOT] = "EOT" }),
  other = ProtoField.bytes("vorn.other", "Not a frame"),
}
vorn.fields = {
  pf.kind, pf.length, pf.start, pf.code, pf.terminal, pf.filler, pf.filler_ok, pf.check,
  pf.check_expected,
  pf.check_ok, pf.payload, pf.crc, pf.crc_expected, pf.crc_ok, pf.stop, pf.other,
}

local ef = {
  check_bad = ProtoExpert.new("vorn.check_bad", "Wrong check character",
                              expert.group.CHECKSUM, expert.severity.WARN),
  crc_bad = ProtoExpert.new("vorn.crc_bad", "Wrong CRC text",
                            expert.group.CHECKSUM, expert.severity.WARN),
  filler_bad = ProtoExpert.new("vorn.filler_bad", "The \"00\" field is something else",
                               expert.group.PROTOCOL, expert.severity.WARN),
  not_a_frame = ProtoExpert.new("vorn.not_a_frame", "Bytes that are not a frame",
                                expert.group.MALFORMED, expert.severity.WARN),
}
vorn.experts = { ef.check_bad, ef.crc_bad, ef.filler_bad, ef.not_a_frame }

vorn.prefs.ports = Pref.range("TCP ports", "30000,5000",
                              "TCP ports the link is decoded on (others by the heuristic)", 65535)

-- The frame rules -----------------------------------------------------------------------------

-- The check character over bytes 1 to 7 of a control frame (s: the frame's ten bytes).
local function check_char(s)
  local x = 0
  for i = 2, 8 do x = bit32.bxor(x, s:byte(i)) end
  if x <= 0x20 then x = x + 0x20 end
  return x
end

local crc_table = {}
for i = 0, 255 do
  local c = i
  for _ = 1, 8 do
    if bit32.band(c, 1) ~= 0 then c = bit32.bxor(bit32.rshift(c, 1), 0xA001)
    else c = bit32.rshift(c, 1) end
  end
  crc_table[i] = c
end

-- CRC-16/ARC of the text, written as in a frame: "%04X", low byte's digits first.
local function crc_text(s)
  local crc = 0
  for i = 1, #s do
    crc = bit32.bxor(bit32.rshift(crc, 8), crc_table[bit32.band(bit32.bxor(crc, s:byte(i)), 0xFF)])
  end
  local digits = string.format("%04X", crc)
  return digits:sub(3, 4) .. digits:sub(1, 2)
end

-- The searches of one pass over s. Positions only grow within a pass, so each search goes on
-- from where the last one ended instead of starting again: every byte is searched a bounded
-- number of times, however many SOH bytes ask for the same EOT (as in the frame parser).
local function searches(s)
  local n = #s
  -- The first EOT (STX) at or after the last position asked; n + 1: none.
  local eot_at, stx_at = 0, 0
  return {
    -- The first EOT at or after pos, or n + 1.
    eot = function(pos)
      if eot_at < pos then eot_at = s:find("\4", pos, true) or (n + 1) end
      return eot_at
    end,
    -- The first STX at or after pos, or n + 1.
    stx = function(pos)
      if stx_at < pos then stx_at = s:find("\2", pos, true) or (n + 1) end
      return stx_at
    end,
  }
end

-- What starts at position i (1-based) of s: "control" or "data" with the frame's size, "other"
-- with the size of the bytes from i that start nothing (at least 1), or "more" when the bytes
-- that decide have not come yet (they wait, with all after them, for the next segment).
-- find: searches(s), the pass's searches.
local function frame_at(s, i, find)
  local lead = s:byte(i)
  local n = #s
  if lead == STX then
    -- Asks for the whole next segment, not for the bytes this frame lacks: a run of STX bytes
    -- then stays one piece, where a PDU cut at ten bytes would start a new one at every STX.
    if n - i + 1 < CONTROL_SIZE then return "more" end
    if s:byte(i + CONTROL_SIZE - 1) == ETX then return "control", CONTROL_SIZE end
  elseif lead == SOH then
    local eot = find.eot(i + 1)  -- n + 1: none yet
    if eot > n and n - i < DATA_WINDOW then return "more" end
    if eot <= n and eot - i >= 1 + CRC_SIZE and eot - i <= DATA_WINDOW then
      return "data", eot - i + 1
    end
    if eot - i > DATA_WINDOW then
      -- The EOT is missing or out of reach, and so it is for every SOH before `limit`: only an
      -- STX can start something before it (what makes an SOH flood as cheap as any bytes).
      local limit = eot - DATA_WINDOW
      return "other", math.min(find.stx(i + 1), limit) - i
    end
  end
  -- Nothing starts before the next SOH or STX.
  local next_start = s:find("[\1\2]", i + 1)
  return "other", (next_start or (n + 1)) - i
end

-- Text for the Info column and item labels: printable ASCII as it is, the rest \xHH.
local function shown(s)
  return (s:gsub("[^\32-\126]", function(c) return string.format("\\x%02X", c:byte()) end))
end

-- Code page 949 text for the Info column, as UTF-8, from the bytes alone (the packet list and
-- plain tshark build no tree to take a label from): ASCII as it is, each two-byte character of
-- KS X 1001 (both bytes 0xA1-0xFE) as Wireshark's EUC-KR decoding gives it, and \xHH for a
-- control byte, DEL, and every other byte. s: the payload, at offset in tvb (followed there by
-- the CRC text, so three bytes from any pair are in the tvb).
local pair_texts = {}  -- a pair's UTF-8, or false where KS X 1001 has no such character
local function payload_text(tvb, offset, s)
  local parts = {}
  local i, n = 1, #s
  while i <= n do
    local b = s:byte(i)
    local b2 = s:byte(i + 1)
    if b < 0x80 then
      local to = (s:find("[\128-\255]", i + 1) or (n + 1)) - 1
      parts[#parts + 1] = shown(s:sub(i, to))
      i = to + 1
    elseif b >= 0xA1 and b <= 0xFE and b2 ~= nil and b2 >= 0xA1 and b2 <= 0xFE then
      local pair = s:sub(i, i + 1)
      local text = pair_texts[pair]
      if text == nil then
        -- Wireshark 4.0's TvbRange:string() cuts its UTF-8 at the range's length in bytes:
        -- three bytes hold the pair's character whole (two or three bytes of UTF-8).
        local utf8 = tvb(offset + i - 1, 3):string(ENC_EUC_KR)
        text = utf8:match("^[\194-\223][\128-\191]") or
               utf8:match("^[\224-\239][\128-\191][\128-\191]") or false
        if text == "\239\191\189" then text = false end  -- U+FFFD: not a character
        pair_texts[pair] = text
      end
      parts[#parts + 1] = text or shown(pair)
      i = i + 2
    else
      parts[#parts + 1] = shown(string.char(b))
      i = i + 1
    end
  end
  return table.concat(parts)
end

-- The tree --------------------------------------------------------------------------------------

local function add_control(tvb, tree, offset, s)
  local range = tvb(offset, CONTROL_SIZE)
  local code, terminal = s:sub(2, 3), s:sub(4, 6)
  local check, expected = s:byte(9), check_char(s)
  local ok = check == expected
  local summary = shown(code) .. " " .. shown(terminal) .. (ok and " (check ok)" or " (check bad)")
  local t = tree:add(vorn, range, "Vorn terminal link, control frame: " .. summary)
  t:add(pf.kind, range, "control"):set_generated()
  t:add(pf.length, range, CONTROL_SIZE):set_generated()
  t:add(pf.start, tvb(offset, 1))
  t:add(pf.code, tvb(offset + 1, 2), code)
  t:add(pf.terminal, tvb(offset + 3, 3), terminal)
  local filler = t:add(pf.filler, tvb(offset + 6, 2), s:sub(7, 8))
  local filler_ok = s:sub(7, 8) == "00"
  t:add(pf.filler_ok, tvb(offset + 6, 2), filler_ok):set_generated()
  if not filler_ok then
    filler:add_proto_expert_info(ef.filler_bad, "The \"00\" field is " .. shown(s:sub(7, 8)))
  end
  local item = t:add(pf.check, tvb(offset + 8, 1))
  t:add(pf.check_expected, tvb(offset + 8, 1), expected):set_generated()
  t:add(pf.check_ok, tvb(offset + 8, 1), ok):set_generated()
  if not ok then
    item:add_proto_expert_info(ef.check_bad,
      string.format("Wrong check character 0x%02X: the XOR rule gives 0x%02X", check, expected))
  end
  t:add(pf.stop, tvb(offset + 9, 1))
  return summary
end

local function add_data(tvb, tree, offset, size, s)
  local range = tvb(offset, size)
  local payload = s:sub(2, size - 1 - CRC_SIZE)
  local crc = s:sub(size - CRC_SIZE, size - 1)
  local expected = crc_text(payload)
  local ok = crc == expected
  local t = tree:add(vorn, range, "")
  t:add(pf.kind, range, "data"):set_generated()
  t:add(pf.length, range, size):set_generated()
  t:add(pf.start, tvb(offset, 1))
  local text = ""
  if #payload > 0 then
    -- Code page 949 text: Wireshark's EUC-KR decoding shows its Korean.
    t:add_packet_field(pf.payload, tvb(offset + 1, #payload), ENC_EUC_KR)
    text = " " .. payload_text(tvb, offset + 1, payload)
  else
    t:add(pf.payload, tvb(offset, 1), ""):set_generated()
  end
  local item = t:add(pf.crc, tvb(offset + 1 + #payload, CRC_SIZE), crc)
  t:add(pf.crc_expected, tvb(offset + 1 + #payload, CRC_SIZE), expected):set_generated()
  t:add(pf.crc_ok, tvb(offset + 1 + #payload, CRC_SIZE), ok):set_generated()
  if not ok then
    item:add_proto_expert_info(ef.crc_bad,
      "Wrong CRC text " .. shown(crc) .. ": the payload's CRC-16/ARC gives " .. expected)
  end
  t:add(pf.stop, tvb(offset + size - 1, 1))
  local summary = "data" .. text .. (ok and " (CRC ok)" or " (CRC bad)")
  t:set_text("Vorn terminal link, data frame: " .. summary)
  return summary
end

local function add_other(tvb, tree, offset, size)
  local range = tvb(offset, size)
  local t = tree:add(vorn, range, string.format("Vorn terminal link, not a frame: %d bytes", size))
  t:add(pf.kind, range, "other"):set_generated()
  t:add(pf.length, range, size):set_generated()
  local item = t:add(pf.other, range)
  item:add_proto_expert_info(ef.not_a_frame)
  return string.format("not a frame (%d bytes)", size)
end

-- The stream ------------------------------------------------------------------------------------

-- The dissector places the bytes of each direction of a connection itself instead of through
-- Wireshark's TCP reassembly: a PDU that waits there can only grow from the segment it began
-- in, so SOH bytes waiting up to 65,536 bytes for their EOT across small segments would make
-- each segment copy and read again all of the flood so far. Here what waits is at most that
-- window, and each segment's bytes are read once, on the first pass, in the order of the
-- capture; what each packet shows is kept for the passes after it (the packet list's and the
-- details' re-dissections).

local f_stream = Field.new("tcp.stream")
local f_seq = Field.new("tcp.seq")

local shown_in = {}  -- packet number: its items, each { kind, size, offset in the packet } or,
                     -- when it began in an earlier segment, { kind, size, bytes }
local waiting = {}   -- direction of a connection: { bytes that wait, next sequence number }

function vorn.init()
  shown_in = {}
  waiting = {}
end

local function field_value(field)
  local f = field()
  return f and f.value
end

-- The bytes that wait before this packet's, and how many of its bytes were seen before (a
-- retransmission). A gap (bytes lost before this segment) ends what waited: it is shown as not
-- a frame, since it cannot be finished.
local function carried_in(pinfo, length, items)
  local stream, seq = field_value(f_stream), field_value(f_seq)
  if stream == nil or seq == nil then return "", 0, nil end
  local key = tostring(stream) .. " " .. tostring(pinfo.src) .. " " .. tostring(pinfo.src_port)
  local flow = waiting[key]
  if flow == nil then
    flow = { bytes = "", next = seq }
    waiting[key] = flow
  end
  local ahead = (seq - flow.next) % 4294967296  -- sequence numbers wrap at 2^32
  local seen = 0
  if ahead >= 2147483648 then
    -- Begins before the next byte: sent again, in part or whole.
    seen = math.min(length, 4294967296 - ahead)
    flow.next = (flow.next + length - seen) % 4294967296
  else
    if ahead > 0 and #flow.bytes > 0 then
      items[#items + 1] = { kind = "other", size = #flow.bytes, bytes = flow.bytes }
      flow.bytes = ""
    end
    flow.next = (seq + length) % 4294967296
  end
  local carry = flow.bytes
  return carry, seen, flow
end

-- Works out the items of a packet (first pass): its bytes after those that waited.
local function place(tvb, pinfo)
  local length = tvb:len()
  local items = {}
  local carry, seen, flow = carried_in(pinfo, length, items)
  local s = carry .. tvb:raw(seen, length - seen)
  -- The packet's offset of position j of s, for positions past the carried bytes.
  local shift = seen - #carry - 1
  local other_from = nil  -- where the run of bytes that are not a frame began
  local function add(kind, from, size)
    if from > #carry then
      items[#items + 1] = { kind = kind, size = size, offset = from + shift }
    else
      items[#items + 1] = { kind = kind, size = size, bytes = s:sub(from, from + size - 1) }
    end
  end
  local function end_other(upto)
    if other_from ~= nil and upto >= other_from then
      add("other", other_from, upto - other_from + 1)
    end
    other_from = nil
  end
  local find = searches(s)
  local n = #s
  local i = 1
  local rest = ""
  while i <= n do
    local kind, size = frame_at(s, i, find)
    if kind == "more" then
      end_other(i - 1)
      rest = s:sub(i)
      break
    elseif kind == "other" then
      other_from = other_from or i
    else
      end_other(i - 1)
      add(kind, i, size)
    end
    i = i + size
  end
  if i > n then end_other(n) end
  if flow ~= nil then flow.bytes = rest end
  return items
end

local names = {
  control = "control frame", data = "data frame", other = "bytes that are not a frame",
}

function vorn.dissector(tvb, pinfo, tree)
  local length = tvb:len()
  if length == 0 then return 0 end
  local items = shown_in[pinfo.number]
  if items == nil then
    items = place(tvb, pinfo)
    shown_in[pinfo.number] = items
  end
  local summaries = {}
  for _, item in ipairs(items) do
    local itvb, offset, bytes = tvb, item.offset, nil
    if item.bytes ~= nil then
      -- Begun in an earlier segment: shown whole from a data source of its own.
      itvb = ByteArray.new(item.bytes, true):tvb(string.format("Reassembled Vorn %s (%d bytes)",
                                                               names[item.kind], item.size))
      offset, bytes = 0, item.bytes
    end
    if item.kind == "other" then
      summaries[#summaries + 1] = add_other(itvb, tree, offset, item.size)
    else
      bytes = bytes or tvb:raw(offset, item.size)
      if item.kind == "control" then
        summaries[#summaries + 1] = add_control(itvb, tree, offset, bytes)
      else
        summaries[#summaries + 1] = add_data(itvb, tree, offset, item.size, bytes)
      end
    end
  end
  if #summaries > 0 then
    pinfo.cols.protocol = "VORN"
    pinfo.cols.info = table.concat(summaries, ", ")
  end
  return length
end

-- Ports and the heuristic -------------------------------------------------------------------------

local function printable(s, from, to)
  for i = from, to do
    local b = s:byte(i)
    if b < 0x20 or b > 0x7E then return false end
  end
  return true
end

-- A segment that starts with a frame: a control frame with a printable code and terminal text
-- (or the start of one, at least STX and the code, as paced bytes arrive), or a data frame
-- whose payload has no control bytes and whose CRC text is four hex digits.
local function starts_with_frame(s)
  local lead = s:byte(1)
  if lead == STX then
    if #s < 3 then return false end
    if not printable(s, 2, math.min(#s, 8)) or s:byte(2) == 0x20 or s:byte(3) == 0x20 then
      return false
    end
    return #s < CONTROL_SIZE or s:byte(CONTROL_SIZE) == ETX
  elseif lead == SOH then
    local eot = s:find("\4", 2, true)
    if eot == nil or eot < 2 + CRC_SIZE then return false end
    if s:sub(eot - CRC_SIZE, eot - 1):find("^[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$") == nil then
      return false
    end
    for i = 2, eot - 1 - CRC_SIZE do
      if s:byte(i) < 0x20 or s:byte(i) == 0x7F then return false end
    end
    return true
  end
  return false
end

local function heuristic(tvb, pinfo, tree)
  local length = math.min(tvb:len(), DATA_WINDOW + 1)
  if length == 0 or not starts_with_frame(tvb:raw(0, length)) then return false end
  -- From here on the whole conversation is this link, both ways.
  pinfo.conversation = vorn
  vorn.dissector(tvb, pinfo, tree)
  return true
end
vorn:register_heuristic("tcp", heuristic)

local registered_ports = nil
local function register_ports()
  local tcp_port = DissectorTable.get("tcp.port")
  if registered_ports ~= nil then tcp_port:remove(registered_ports, vorn) end
  registered_ports = vorn.prefs.ports
  tcp_port:add(registered_ports, vorn)
end

function vorn.prefs_changed()
  register_ports()
end
register_ports()
