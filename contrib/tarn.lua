-- Wireshark dissector for the protocol of Tarn Ethernet I/O modules.
--
--   UDP 7010  discovery (a ReadRequest by broadcast, and the modules' replies), IP change by MAC
--   TCP 8010  the main port: variable reads and writes, I2C scan and transfer, version, reset
--   TCP 8004  the web-file loader: upload start, 64-byte blocks, replies, boot image activation
--
-- Every exchange is one frame: Command, PacketId, DataLength (16 bits each, big-endian), the
-- data, then a 16-bit checksum. Frames are reassembled across TCP segments; a wrong checksum is
-- flagged; bytes that make no sense are shown as such and never raise an error.
--
-- Use: copy to Wireshark's Lua plugin folder (`tshark -G folders`), or
--   tshark -X lua_script:tarn.lua -r capture.pcap -V

local tarn = Proto("tarn", "Tarn module protocol")

local DISCOVERY_PORT = 7010
local WEB_LOAD_PORT = 8004
local MAIN_PORT = 8010
local HEADER_SIZE = 6
local CHECKSUM_SIZE = 2
-- The tools keep one 65 000-byte buffer per connection: a header announcing more data than
-- fits is dropped at the header, and the next byte starts a new header.
local MAX_DATA_LENGTH = 65000 - HEADER_SIZE - CHECKSUM_SIZE
local WEB_BLOCK_SIZE = 64

local COMMANDS = {
    [0x0003] = "I2CTransferReply",
    [0x0004] = "I2CTransferReply",
    [0x0005] = "I2CScanRequest",
    [0x0006] = "I2CScanReply",
    [0x0007] = "I2CTransferRequest",
    [0x0008] = "I2CTransferReply",
    [0x0021] = "ReadRequest",
    [0x0022] = "WriteRequest",
    [0x0023] = "VariableReply",
    [0x0024] = "VariableReply",
    [0x002A] = "ChangeIpRequest",
    [0x0031] = "WebLoadStart",
    [0x0032] = "WebLoadBlock",
    [0x0033] = "WebLoadReply",
    [0x003A] = "ActivateRequest",
}

-- The variable catalogue: name, size of the value, encoding, and for I/O lines the first line
-- and how many bits count. It restates the tools' variable table (src/protocol/variabletable.h),
-- as do the ports, sizes, rates and device types above and below it: tests/protocol/
-- tst_catalogue.cpp compares the two and fails on any difference. IDs 0x20, 0x21 and 0x23 take another form on the box (device type
-- 8.0) than on the boards. The actions 0x02 to 0x05 carry no value and belong to requests only:
-- in a module's reply they are unknown variables, as the tools read them.
local VARIABLES = {
    [0x00] = { "VarDeviceType", 4, "devicetype" },
    [0x01] = { "VarFirmwareVersion", 4, "version" },
    [0x02] = { "VarProcessorReset", 0, "action" },
    [0x03] = { "VarSaveUserSettings", 0, "action" },
    [0x04] = { "VarRestoreUserSettings", 0, "action" },
    [0x05] = { "VarRestoreFactorySettings", 0, "action" },
    [0x07] = { "VarSupplyVoltage", 4, "fixed" },
    [0x08] = { "VarWarnings", 4, "warnings" },
    [0x11] = { "VarMacAddress", 6, "mac" },
    [0x12] = { "VarIpAddress", 4, "ipv4" },
    [0x13] = { "VarSubnetMask", 4, "ipv4" },
    [0x14] = { "VarTcpTimeout", 1, "timeout" },
    [0x15] = { "VarDeviceName", 16, "text" },
    [0x16] = { "VarUartSettings", 1, "uart" },
    [0x22] = { "VarAd0", 2, "adraw" },
    [0x24] = { "VarAd2", 2, "adraw" },
    [0x25] = { "VarAd3", 2, "adraw" },
    [0x26] = { "VarAd4", 2, "adraw" },
    [0x27] = { "VarIoDirection9to16", 1, "lines", 9, 8 },
    [0x28] = { "VarIoState9to16", 1, "lines", 9, 8 },
    [0x29] = { "VarIoDirection17to19", 1, "lines", 17, 3 },
    [0x2A] = { "VarIoState17to19", 1, "lines", 17, 3 },
}
for k = 0, 15 do
    VARIABLES[0x30 + k] = { "VarAnalogVoltage" .. (k + 1), 4, "volts" }
end
local BOARD_FORMS = {
    [0x20] = { "VarIoDirection1to8", 1, "lines", 1, 8 },
    [0x21] = { "VarIoState1to8", 1, "lines", 1, 8 },
    [0x23] = { "VarAd1", 2, "adraw" },
}
local BOX_FORMS = {
    [0x20] = { "VarAnalogThreshold", 4, "fixed" },
    [0x21] = { "VarOutputs", 2, "mask16" },
    [0x23] = { "VarAnalogStates", 2, "mask16" },
}
local DEVICE_TYPES = {
    [0x00010000] = "board, 11 I/O lines, one A/D converter",
    [0x00010001] = "board, 11 I/O lines, one A/D converter",
    [0x00010002] = "board, 19 I/O lines, five A/D converters",
    [0x00010003] = "board, 19 I/O lines, five A/D converters",
    [0x00080000] = "box, 16 analog inputs, 16 outputs",
}
local BOX_TYPE = 0x00080000
local BAUD_RATES = { [0] = "4800", "9600", "19200", "38400", "57600", "115200" }

local variable_names = {}
for id, v in pairs(VARIABLES) do variable_names[id] = v[1] end
for id, v in pairs(BOARD_FORMS) do variable_names[id] = v[1] .. " / " .. BOX_FORMS[id][1] end

local f = {
    command = ProtoField.uint16("tarn.command", "Command", base.HEX, COMMANDS),
    packet_id = ProtoField.uint16("tarn.packet_id", "PacketId", base.DEC),
    data_length = ProtoField.uint16("tarn.data_length", "DataLength", base.DEC),
    data = ProtoField.bytes("tarn.data", "Data"),
    checksum = ProtoField.uint16("tarn.checksum", "PacketChecksum", base.HEX),
    checksum_computed = ProtoField.uint16("tarn.checksum.computed", "Computed checksum", base.HEX),
    checksum_bad = ProtoField.bool("tarn.checksum.bad", "Checksum wrong"),
    var_id = ProtoField.uint8("tarn.var.id", "Variable", base.HEX, variable_names),
    var_name = ProtoField.string("tarn.var.name", "Name"),
    var_value = ProtoField.string("tarn.var.value", "Value"),
    var_raw = ProtoField.bytes("tarn.var.raw", "Value bytes"),
    mac = ProtoField.ether("tarn.mac", "MAC address"),
    new_ip = ProtoField.ipv4("tarn.new_ip", "New IP address"),
    new_mask = ProtoField.ipv4("tarn.new_mask", "Subnet mask"),
    i2c_address = ProtoField.uint8("tarn.i2c.address", "I2C address (7 bits)", base.HEX),
    i2c_write_count = ProtoField.uint8("tarn.i2c.write_count", "Bytes to write", base.DEC),
    i2c_write = ProtoField.bytes("tarn.i2c.write", "Written", base.SPACE),
    i2c_read_count = ProtoField.uint8("tarn.i2c.read_count", "Bytes to read", base.DEC),
    i2c_read = ProtoField.bytes("tarn.i2c.read", "Read", base.SPACE),
    i2c_found = ProtoField.uint8("tarn.i2c.found", "Device found at", base.HEX),
    web_offset = ProtoField.uint24("tarn.web.offset", "Offset in the bundle", base.DEC),
    web_length = ProtoField.uint24("tarn.web.length", "Block length", base.DEC),
    web_block = ProtoField.bytes("tarn.web.block", "Block bytes"),
    web_record = ProtoField.string("tarn.web.record", "Record"),
    web_record_name = ProtoField.string("tarn.web.record.name", "Name"),
    web_record_offset = ProtoField.uint16("tarn.web.record.offset", "Offset", base.DEC),
    web_record_size = ProtoField.uint16("tarn.web.record.size", "Size", base.DEC),
    web_status = ProtoField.string("tarn.web.status", "Module status"),
    web_trailer = ProtoField.bytes("tarn.web.trailer", "Trailer (not shown by the tools)"),
    activate_size = ProtoField.uint24("tarn.activate.size", "Boot file size (least significant byte first)",
        base.DEC),
}
tarn.fields = {
    f.command, f.packet_id, f.data_length, f.data, f.checksum, f.checksum_computed, f.checksum_bad,
    f.var_id, f.var_name, f.var_value, f.var_raw, f.mac, f.new_ip, f.new_mask,
    f.i2c_address, f.i2c_write_count, f.i2c_write, f.i2c_read_count, f.i2c_read, f.i2c_found,
    f.web_offset, f.web_length, f.web_block, f.web_record, f.web_record_name, f.web_record_offset,
    f.web_record_size, f.web_status, f.web_trailer, f.activate_size,
}

local e = {
    bad_checksum = ProtoExpert.new("tarn.expert.bad_checksum", "Wrong checksum: the receiver drops this packet",
        expert.group.CHECKSUM, expert.severity.ERROR),
    too_long = ProtoExpert.new("tarn.expert.too_long",
        "DataLength longer than any receiver holds: the header is dropped",
        expert.group.PROTOCOL, expert.severity.ERROR),
    unknown_variable = ProtoExpert.new("tarn.expert.unknown_variable",
        "Unknown variable: the rest of the data is not read", expert.group.PROTOCOL, expert.severity.WARN),
    truncated = ProtoExpert.new("tarn.expert.truncated", "Value cut short by the end of the data",
        expert.group.PROTOCOL, expert.severity.WARN),
    bad_length = ProtoExpert.new("tarn.expert.bad_length", "Data length does not fit the command",
        expert.group.PROTOCOL, expert.severity.WARN),
    partial = ProtoExpert.new("tarn.expert.partial", "Packet under way: its bytes continue in the next datagram",
        expert.group.SEQUENCE, expert.severity.NOTE),
}
tarn.experts = { e.bad_checksum, e.too_long, e.unknown_variable, e.truncated, e.bad_length, e.partial }

local tcp_stream = Field.new("tcp.stream")

-- State learnt on the first pass, so that later passes show the same: the device type of
-- each module (which form IDs 0x20, 0x21 and 0x23 take), and each upload's bundle header.
local module_is_box = {}
local packet_is_box = {}
local uploads = {}
local block_records = {}
local udp_pending = {}
local udp_results = {}

function tarn.init()
    module_is_box = {}
    packet_is_box = {}
    uploads = {}
    block_records = {}
    udp_pending = {}
    udp_results = {}
end

-- The frame's checksum: the ones' complement of every 16-bit word added up, then folded twice.
-- An odd last byte is the high byte of a word whose low byte is 0.
local function packet_checksum(bytes, count)
    local sum = 0
    for i = 0, count - 1 do
        local b = bytes:get_index(i)
        if i % 2 == 0 then
            sum = sum + (255 - b) * 256
        else
            sum = sum + (255 - b)
        end
    end
    if count % 2 == 1 then sum = sum + 255 end
    sum = math.floor(sum / 65536) + sum % 65536
    sum = math.floor(sum / 65536) + sum % 65536
    return sum
end

local function bit_set(value, k)
    return math.floor(value / 2 ^ k) % 2 == 1
end

local function signed16(value)
    if value >= 0x8000 then return value - 0x10000 end
    return value
end

local function version_text(value)
    return string.format("%d.%d", signed16(math.floor(value / 65536)), value % 65536)
end

local function signed32(value)
    if value >= 0x80000000 then return value - 0x100000000 end
    return value
end

local function channel_list(value, bits, first, what)
    local set = {}
    for k = 0, bits - 1 do
        if bit_set(value, k) then set[#set + 1] = tostring(first + k) end
    end
    if #set == 0 then return string.format("0x%02X: no %s set", value, what) end
    return string.format("0x%02X: %s %s", value, what, table.concat(set, ", "))
end

local WARNING_TEXTS = { [0] = "temperature", [2] = "output current", [4] = "low voltage", [6] = "high voltage" }

-- The text of one value, from its bytes.
local function value_text(encoding, range, extra, bits)
    if encoding == "action" then return "(action, no value)" end
    if encoding == "devicetype" then
        local value = range:uint()
        local kind = DEVICE_TYPES[value] or "unknown device type"
        return string.format("%s (0x%08X, %s)", version_text(value), value, kind)
    elseif encoding == "version" then
        return version_text(range:uint())
    elseif encoding == "fixed" or encoding == "volts" then
        return string.format("%.4f V", signed32(range:uint()) / 65536)
    elseif encoding == "warnings" then
        local value = range:uint()
        local texts = {}
        for bit = 0, 6, 2 do
            if bit_set(value, bit) then texts[#texts + 1] = WARNING_TEXTS[bit] end
        end
        if #texts == 0 then return string.format("0x%08X: none", value) end
        return string.format("0x%08X: %s", value, table.concat(texts, ", "))
    elseif encoding == "mac" then
        local parts = {}
        for i = 0, 5 do parts[#parts + 1] = string.format("%02X", range:bytes():get_index(i)) end
        return table.concat(parts, "-")
    elseif encoding == "ipv4" then
        local b = range:bytes()
        return string.format("%d.%d.%d.%d", b:get_index(0), b:get_index(1), b:get_index(2), b:get_index(3))
    elseif encoding == "timeout" then
        local seconds = range:uint()
        if seconds == 0 then return "0 (no time-out)" end
        return seconds .. " s"
    elseif encoding == "text" then
        local b = range:bytes()
        local chars = {}
        for i = 0, b:len() - 1 do
            local c = b:get_index(i)
            if c == 0 then break end
            if c >= 0x20 and c < 0x7F then
                chars[#chars + 1] = string.char(c)
            else
                chars[#chars + 1] = string.format("\\x%02X", c)
            end
        end
        return '"' .. table.concat(chars) .. '"'
    elseif encoding == "uart" then
        local value = range:uint()
        local index = value % 128
        local rate = BAUD_RATES[index]
        local flow = value >= 128 and "flow control on" or "flow control off"
        if rate then return string.format("%s baud, %s", rate, flow) end
        return string.format("rate index %d (none such), %s", index, flow)
    elseif encoding == "adraw" then
        local raw = range:uint()
        return string.format("%.2f V (raw %d)", raw * 5 / 65535, raw)
    elseif encoding == "lines" then
        return channel_list(range:uint(), bits or 8, extra, "I/O")
    elseif encoding == "mask16" then
        return channel_list(range:uint(), 16, 1, "channels")
    end
    return tostring(range)
end

local function lookup(id, is_box, in_reply)
    local forms = is_box and BOX_FORMS or BOARD_FORMS
    local info = forms[id] or VARIABLES[id]
    if in_reply and info and info[3] == "action" then return nil end
    return info
end

-- The form of the dual IDs after a device type item: only the five known types change it.
local function form_after(type_value, is_box)
    if not DEVICE_TYPES[type_value] then return is_box end
    return type_value == BOX_TYPE
end

-- Variable items (ID byte, then the value) of a WriteRequest or a reply. Returns a short
-- summary for the Info column and whether the items told the device type.
-- The form of the dual IDs for one packet: the module's as known when the first pass met it.
local function packet_view(module_key, pdu_key)
    local is_box = packet_is_box[pdu_key]
    if is_box == nil then
        is_box = module_is_box[module_key] or false
        packet_is_box[pdu_key] = is_box
    end
    return is_box
end

local function dissect_items(tvb, data_offset, length, tree, pinfo, module_key, pdu_key, in_reply)
    local is_box = packet_view(module_key, pdu_key)
    local summary = {}
    local position = data_offset
    local finish = data_offset + length
    while position < finish do
        local id = tvb(position, 1):uint()
        local info = lookup(id, is_box, in_reply)
        if not info then
            local item = tree:add(f.var_id, tvb(position, 1), id, string.format("Variable: unknown 0x%02X", id))
            item:add_proto_expert_info(e.unknown_variable)
            summary[#summary + 1] = string.format("unknown 0x%02X", id)
            break
        end
        local size = info[2]
        if position + 1 + size > finish then
            local item = tree:add(f.var_id, tvb(position, finish - position))
            item:add_proto_expert_info(e.truncated)
            summary[#summary + 1] = info[1] .. " (cut short)"
            break
        end
        local text = info[3] == "action" and value_text("action")
            or value_text(info[3], tvb(position + 1, size), info[4], info[5])
        local item = tree:add(tvb(position, 1 + size), string.format("%s (0x%02X): %s", info[1], id, text))
        item:add(f.var_id, tvb(position, 1))
        item:add(f.var_name, info[1])
        if size > 0 then
            item:add(f.var_value, tvb(position + 1, size), text)
            item:add(f.var_raw, tvb(position + 1, size))
            if info[3] == "mac" then item:add(f.mac, tvb(position + 1, 6)) end
        end
        summary[#summary + 1] = size > 0 and (info[1] .. "=" .. text) or info[1]
        -- A device type item sets the form of the dual IDs, for later items too.
        if id == 0x00 then
            is_box = form_after(tvb(position + 1, 4):uint(), is_box)
            if not pinfo.visited then module_is_box[module_key] = is_box end
        end
        position = position + 1 + size
    end
    return table.concat(summary, ", ")
end

local function dissect_read_request(tvb, data_offset, length, tree, module_key, pdu_key)
    local is_box = packet_view(module_key, pdu_key)
    local names = {}
    for i = 0, length - 1 do
        local id = tvb(data_offset + i, 1):uint()
        local info = lookup(id, is_box)
        local name = info and info[1] or string.format("unknown 0x%02X", id)
        local item = tree:add(f.var_id, tvb(data_offset + i, 1))
        item:add(f.var_name, name)
        names[#names + 1] = name
    end
    return table.concat(names, ", ")
end

local function dissect_i2c_transfer(tvb, data_offset, length, tree)
    if length < 3 then
        tree:add_proto_expert_info(e.bad_length)
        return "too short"
    end
    local address = tvb(data_offset, 1):uint()
    local count = tvb(data_offset + 1, 1):uint()
    tree:add(f.i2c_address, tvb(data_offset, 1))
    local count_item = tree:add(f.i2c_write_count, tvb(data_offset + 1, 1))
    if length ~= count + 3 then
        count_item:add_proto_expert_info(e.bad_length)
        return string.format("address 0x%02X, %d bytes to write do not fit", address, count)
    end
    if count > 0 then tree:add(f.i2c_write, tvb(data_offset + 2, count)) end
    tree:add(f.i2c_read_count, tvb(data_offset + 2 + count, 1))
    return string.format("address 0x%02X, write %d, read %d", address, count, tvb(data_offset + 2 + count, 1):uint())
end

local function dissect_i2c_scan_reply(tvb, data_offset, length, tree)
    local found = {}
    for i = 0, length - 1 do
        tree:add(f.i2c_found, tvb(data_offset + i, 1))
        found[#found + 1] = string.format("0x%02X", tvb(data_offset + i, 1):uint())
    end
    return #found .. " devices: " .. table.concat(found, " ")
end

-- For the commands whose data has one size: nil when it has it, else the text to show.
local function wrong_size(tree, length, expected)
    if length == expected then return nil end
    tree:add_proto_expert_info(e.bad_length)
    return string.format("data of %d bytes, not %d", length, expected)
end

local function dissect_change_ip(tvb, data_offset, length, tree)
    local wrong = wrong_size(tree, length, 14)
    if wrong then return wrong end
    tree:add(f.mac, tvb(data_offset, 6))
    tree:add(f.new_ip, tvb(data_offset + 6, 4))
    tree:add(f.new_mask, tvb(data_offset + 10, 4))
    return string.format("%s to %s", value_text("mac", tvb(data_offset, 6)), value_text("ipv4", tvb(data_offset + 6, 4)))
end

-- The bundle header at the start of an upload: records of 0x2F, the name, a space, a 16-bit
-- offset and a 16-bit size, closed by "$$". Returns the records read so far, and whether the
-- header is complete or not a bundle header at all.
local function parse_bundle_header(head)
    local records = {}
    local position = 1
    while position <= #head do
        local c = head:byte(position)
        if c == 0x24 then
            if position + 1 > #head then return records, "open" end
            if head:byte(position + 1) == 0x24 then return records, "complete", position + 1 end
            return records, "invalid"
        end
        if c ~= 0x2F then return records, "invalid" end
        local space = head:find(" ", position + 1, true)
        if not space then return records, "open" end
        if space + 4 > #head then return records, "open" end
        local offset = head:byte(space + 1) * 256 + head:byte(space + 2)
        local size = head:byte(space + 3) * 256 + head:byte(space + 4)
        records[#records + 1] = { name = head:sub(position, space - 1), offset = offset, size = size,
            at = position - 1 }
        position = space + 5
    end
    return records, "open"
end

-- What one upload block holds: part of the header, and which records' contents.
local function block_contents(stream, offset, block)
    local upload = uploads[stream]
    if not upload or offset == 0 then
        upload = { head = "" }
        uploads[stream] = upload
    end
    if offset == #upload.head and #upload.head < 0x10000 then
        upload.head = upload.head .. block
    end
    local records, state, header_end = parse_bundle_header(upload.head)
    local result = { state = state, records = {}, header_end = header_end }
    if state == "invalid" then return result end
    for _, record in ipairs(records) do
        local first, last = record.offset, record.offset + record.size
        if (record.at >= offset and record.at < offset + WEB_BLOCK_SIZE)
            or (first < offset + WEB_BLOCK_SIZE and last > offset) then
            result.records[#result.records + 1] = record
        end
    end
    return result
end

local function dissect_web_block(tvb, data_offset, length, tree, pdu_key)
    if length < 6 then
        tree:add_proto_expert_info(e.bad_length)
        return "too short"
    end
    local offset = tvb(data_offset, 3):uint()
    tree:add(f.web_offset, tvb(data_offset, 3))
    tree:add(f.web_length, tvb(data_offset + 3, 3))
    local bytes = length - 6
    if bytes > 0 then tree:add(f.web_block, tvb(data_offset + 6, bytes)) end
    local contents = block_records[pdu_key]
    if not contents then
        local stream = tcp_stream() and tcp_stream().value or 0
        contents = block_contents(stream, offset, bytes > 0 and tvb(data_offset + 6, bytes):raw() or "")
        block_records[pdu_key] = contents
    end
    local names = {}
    for _, record in ipairs(contents.records) do
        local item = tree:add(f.web_record, record.name)
        item:set_text(string.format("Record %s: offset %d, size %d", record.name, record.offset, record.size))
        item:add(f.web_record_name, record.name)
        item:add(f.web_record_offset, record.offset)
        item:add(f.web_record_size, record.size)
        names[#names + 1] = record.name
    end
    local summary = string.format("offset %d", offset)
    if #names > 0 then summary = summary .. ", " .. table.concat(names, " ") end
    return summary
end

local function dissect_web_reply(tvb, data_offset, length, tree)
    -- The tools show the bytes after the header up to the last six of the packet as the status.
    local text_length = math.max(length - 4, 0)
    local status = ""
    if text_length > 0 then
        status = tvb(data_offset, text_length):string()
        tree:add(f.web_status, tvb(data_offset, text_length))
    end
    if length > text_length then tree:add(f.web_trailer, tvb(data_offset + text_length, length - text_length)) end
    return '"' .. status .. '"'
end

local function dissect_activate(tvb, data_offset, length, tree)
    local wrong = wrong_size(tree, length, 3)
    if wrong then return wrong end
    tree:add_le(f.activate_size, tvb(data_offset, 3))
    return tvb(data_offset, 3):le_uint() .. " bytes"
end

-- The data of one frame, by command.
local function dissect_data(command, tvb, length, tree, pinfo, module_key, pdu_key)
    local at = HEADER_SIZE
    if length == 0 then return "" end
    if command == 0x0021 then
        return dissect_read_request(tvb, at, length, tree, module_key, pdu_key)
    elseif command == 0x0022 then
        return dissect_items(tvb, at, length, tree, pinfo, module_key, pdu_key, false)
    elseif command == 0x0023 or command == 0x0024 then
        return dissect_items(tvb, at, length, tree, pinfo, module_key, pdu_key, true)
    elseif command == 0x0003 or command == 0x0004 or command == 0x0008 then
        tree:add(f.i2c_read, tvb(at, length))
        return tostring(tvb(at, length):bytes())
    elseif command == 0x0006 then
        return dissect_i2c_scan_reply(tvb, at, length, tree)
    elseif command == 0x0007 then
        return dissect_i2c_transfer(tvb, at, length, tree)
    elseif command == 0x002A then
        return dissect_change_ip(tvb, at, length, tree)
    elseif command == 0x0032 then
        return dissect_web_block(tvb, at, length, tree, pdu_key)
    elseif command == 0x0033 then
        return dissect_web_reply(tvb, at, length, tree)
    elseif command == 0x003A then
        return dissect_activate(tvb, at, length, tree)
    end
    tree:add(f.data, tvb(at, length))
    return length .. " data bytes"
end

-- One complete frame in `tvb` (header, data, checksum). Returns the Info text.
local function dissect_frame(tvb, pinfo, tree, module_key, pdu_key)
    local command = tvb(0, 2):uint()
    local length = tvb(4, 2):uint()
    local name = COMMANDS[command] or string.format("Command 0x%04X", command)
    local subtree = tree:add(tarn, tvb(), "Tarn " .. name)
    subtree:add(f.command, tvb(0, 2))
    subtree:add(f.packet_id, tvb(2, 2))
    subtree:add(f.data_length, tvb(4, 2))

    local received = tvb(HEADER_SIZE + length, 2):uint()
    local computed = packet_checksum(tvb(0, HEADER_SIZE + length):bytes(), HEADER_SIZE + length)
    local data_tree = subtree
    if length > 0 then data_tree = subtree:add(tvb(HEADER_SIZE, length), "Data (" .. length .. " bytes)") end
    local ok, summary = pcall(dissect_data, command, tvb, length, data_tree, pinfo, module_key, pdu_key)
    if not ok then summary = "undecoded" end

    local checksum_item = subtree:add(f.checksum, tvb(HEADER_SIZE + length, 2))
    local bad = received ~= computed
    if bad then
        checksum_item:append_text(string.format(" [wrong, should be 0x%04X]", computed))
        checksum_item:add_proto_expert_info(e.bad_checksum)
    else
        checksum_item:append_text(" [correct]")
    end
    checksum_item:add(f.checksum_computed, computed):set_generated()
    checksum_item:add(f.checksum_bad, bad):set_generated()

    local text = name
    if summary ~= "" then text = text .. ": " .. summary end
    if bad then text = text .. " [WRONG CHECKSUM]" end
    subtree:append_text(summary ~= "" and (", " .. summary) or "")
    return text
end

local function set_info(pinfo, texts)
    pinfo.cols.protocol = "TARN"
    pinfo.cols.info = table.concat(texts, " | ")
end

local function module_address(pinfo, module_port)
    if pinfo.dst_port == module_port then return tostring(pinfo.dst) end
    return tostring(pinfo.src)
end

-- A header that announces more data than a receiver holds: shown and skipped, as the tools
-- drop it at the header.
local function dissect_too_long(tvb, offset, pinfo, tree)
    local subtree = tree:add(tarn, tvb(offset, HEADER_SIZE), "Tarn header dropped")
    subtree:add(f.command, tvb(offset, 2))
    subtree:add(f.packet_id, tvb(offset + 2, 2))
    subtree:add(f.data_length, tvb(offset + 4, 2)):add_proto_expert_info(e.too_long)
    return "header with DataLength " .. tvb(offset + 4, 2):uint() .. " dropped"
end

-- TCP: frames may be split across segments, and one segment may hold several.
local function dissect_tcp(tvb, pinfo, tree, module_port)
    local total = tvb:len()
    local offset = 0
    local texts = {}
    local key = module_address(pinfo, module_port)
    while offset < total do
        local remaining = total - offset
        if remaining < HEADER_SIZE then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            break
        end
        local length = tvb(offset + 4, 2):uint()
        if length > MAX_DATA_LENGTH then
            texts[#texts + 1] = dissect_too_long(tvb, offset, pinfo, tree)
            offset = offset + HEADER_SIZE
        else
            local size = HEADER_SIZE + length + CHECKSUM_SIZE
            if remaining < size then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = size - remaining
                break
            end
            -- TCP may call us twice in one frame (a reassembled packet, then the segment's rest):
            -- the header tells the packets of one frame apart.
            local pdu_key = pinfo.number .. ":" .. offset .. ":" .. tostring(tvb(offset, HEADER_SIZE):bytes())
            texts[#texts + 1] = dissect_frame(tvb(offset, size):tvb(), pinfo, tree, key, pdu_key)
            offset = offset + size
        end
    end
    if #texts > 0 then set_info(pinfo, texts) end
    return total
end

-- UDP: the receivers feed every datagram from a sender into one reassembler, so a packet may
-- span datagrams. The first pass cuts each sender's byte stream into packets and remembers, for
-- every datagram, the packets it completes (with where each starts in the stream) and how many
-- of its bytes wait for the next one.
local function udp_cut(tvb, pinfo)
    local key = string.format("%s:%d>%s:%d", tostring(pinfo.src), pinfo.src_port, tostring(pinfo.dst),
        pinfo.dst_port)
    local carried = udp_pending[key] or ""
    local stream = carried .. tvb:raw()
    local result = { carried = #carried, frames = {} }
    local position = 0
    while #stream - position >= HEADER_SIZE do
        local length = stream:byte(position + 5) * 256 + stream:byte(position + 6)
        local size = HEADER_SIZE + length + CHECKSUM_SIZE
        if length > MAX_DATA_LENGTH then
            size = HEADER_SIZE
        elseif #stream - position < size then
            break
        end
        result.frames[#result.frames + 1] = { start = position, size = size,
            bytes = stream:sub(position + 1, position + size), too_long = length > MAX_DATA_LENGTH }
        position = position + size
    end
    udp_pending[key] = stream:sub(position + 1)
    result.left = #stream - position
    return result
end

local function to_hex(bytes)
    return (bytes:gsub(".", function(c) return string.format("%02X", c:byte()) end))
end

local function dissect_udp(tvb, pinfo, tree)
    local cut = udp_results[pinfo.number]
    if not cut then
        cut = udp_cut(tvb, pinfo)
        udp_results[pinfo.number] = cut
    end
    local texts = {}
    local key = module_address(pinfo, DISCOVERY_PORT)
    for index, frame in ipairs(cut.frames) do
        local frame_tvb
        if frame.start >= cut.carried then
            frame_tvb = tvb(frame.start - cut.carried, frame.size):tvb()
        else
            -- Begun in earlier datagrams: shown from the bytes put together.
            frame_tvb = ByteArray.new(to_hex(frame.bytes)):tvb("Reassembled Tarn packet")
        end
        if frame.too_long then
            texts[#texts + 1] = dissect_too_long(frame_tvb, 0, pinfo, tree)
        else
            texts[#texts + 1] = dissect_frame(frame_tvb, pinfo, tree, key, pinfo.number .. ":u" .. index)
        end
    end
    if cut.left > 0 then
        local here = math.min(cut.left, tvb:len())
        local item = tree:add(tarn, tvb(tvb:len() - here, here),
            "Tarn packet under way (" .. cut.left .. " bytes so far)")
        item:add_proto_expert_info(e.partial)
        texts[#texts + 1] = "packet under way"
    end
    set_info(pinfo, texts)
    return tvb:len()
end

function tarn.dissector(tvb, pinfo, tree)
    if tvb:len() == 0 then return 0 end
    if pinfo.src_port == DISCOVERY_PORT or pinfo.dst_port == DISCOVERY_PORT then
        return dissect_udp(tvb, pinfo, tree)
    end
    local module_port = (pinfo.src_port == WEB_LOAD_PORT or pinfo.dst_port == WEB_LOAD_PORT) and WEB_LOAD_PORT
        or MAIN_PORT
    return dissect_tcp(tvb, pinfo, tree, module_port)
end

DissectorTable.get("udp.port"):add(DISCOVERY_PORT, tarn)
DissectorTable.get("tcp.port"):add(WEB_LOAD_PORT, tarn)
DissectorTable.get("tcp.port"):add(MAIN_PORT, tarn)
