// The frames between the storage stack's peer endpoint and the sg shim: a
// 16-byte header (magic, operation, payload length, sequence), then the
// payload. A peer lists the lettered units, or sends one SCSI command to a
// unit and gets back its status, sense and data. All fields little-endian.
//
// A peer may also share memory with the endpoint for its commands' data
// (Platform/Posix/SharedMemoryFile.h): SHARE hands over a sealed memory file
// (its descriptor rides on the frame) under an id of the connection's own,
// and the answer's status says whether the endpoint mapped it; a SHARED
// COMMAND then names the id and the offset where its data lies instead of
// carrying it, and the unit reads and writes those bytes in place. Its
// answer carries the status, sense and count, and no data.
// Header-only and free of the system's libraries, so that the shim, which is
// preloaded into programs of any kind, carries it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace SgPeer {

inline constexpr uint32_t kMagic = 0x50475351; // "QSGP"
inline constexpr size_t kHeaderSize = 16;
inline constexpr uint32_t kMaximumData = 16u << 20;
inline constexpr size_t kCommandSize = 32;
inline constexpr size_t kAnswerSize = 16;
inline constexpr size_t kUnitSize = 8;
inline constexpr uint32_t kMaximumUnits = 32 * 64;
inline constexpr size_t kShareSize = 8;       // id, size
inline constexpr size_t kShareAnswerSize = 4; // status
inline constexpr size_t kPlaceSize = 8;       // share id, offset; after the command's fields
// The largest payload either side accepts; a longer frame ends the connection.
inline constexpr uint32_t kMaximumPayload = kCommandSize + 255 + kMaximumData;

enum class EOp : uint16_t { List = 1, Command = 2, Share = 3, SharedCommand = 4 };
enum class EDirection : uint8_t { None = 0, ToDevice = 1, FromDevice = 2 };

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

struct SHeader {
    EOp op = EOp::List;
    uint32_t length = 0; // of the payload
    uint32_t sequence = 0;
};

// A unit a peer may address, by its drive letter.
struct SUnit {
    char letter = 0;
    uint8_t port = 0;
    uint8_t path = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t type = 0; // peripheral device type
};

struct SCommand {
    char letter = 0;
    EDirection direction = EDirection::None;
    uint8_t cdbLength = 0;
    uint8_t senseLength = 0; // room for sense
    uint32_t timeoutMs = 0;
    uint32_t dataLength = 0;
    uint8_t cdb[16] = {};
    std::vector<uint8_t> data; // to the device
};

// A memory file handed to the endpoint, and where a shared command's data
// lies in one.
struct SShare {
    uint32_t id = 0;
    uint32_t size = 0;
};

struct SPlace {
    uint32_t share = 0;
    uint32_t offset = 0;
};

struct SAnswer {
    uint32_t status = 0; // of the road to the unit: 0, or the platform's failure
    uint8_t scsiStatus = 0;
    uint32_t transferred = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data; // from the device
};

inline void EncodeHeader(uint8_t* out, const SHeader& header)
{
    Put32(out, kMagic);
    Put16(out + 4, static_cast<uint16_t>(header.op));
    Put16(out + 6, 0);
    Put32(out + 8, header.length);
    Put32(out + 12, header.sequence);
}

// False for a header no peer sends: another magic, an unknown operation, a
// reserved field not 0, or a payload above the largest.
inline bool DecodeHeader(std::span<const uint8_t> in, SHeader& header)
{
    if (in.size() < kHeaderSize || Get32(in.data()) != kMagic || Get16(in.data() + 6) != 0)
        return false;
    const uint16_t op = Get16(in.data() + 4);
    if (op < static_cast<uint16_t>(EOp::List) || op > static_cast<uint16_t>(EOp::SharedCommand))
        return false;
    header.op = static_cast<EOp>(op);
    header.length = Get32(in.data() + 8);
    header.sequence = Get32(in.data() + 12);
    return header.length <= kMaximumPayload;
}

inline std::vector<uint8_t> EncodeCommand(const SCommand& command)
{
    std::vector<uint8_t> out(kCommandSize);
    out[0] = static_cast<uint8_t>(command.letter);
    out[1] = static_cast<uint8_t>(command.direction);
    out[2] = command.cdbLength;
    out[3] = command.senseLength;
    Put32(out.data() + 4, command.timeoutMs);
    Put32(out.data() + 8, command.dataLength);
    std::memcpy(out.data() + 16, command.cdb, sizeof command.cdb);
    if (command.direction == EDirection::ToDevice)
        out.insert(out.end(), command.data.begin(), command.data.end());
    return out;
}

// A command's fields, in range; `sent` is what the payload holds past them.
inline bool DecodeCommandFields(std::span<const uint8_t> in, SCommand& command, size_t& sent)
{
    if (in.size() < kCommandSize || in[1] > static_cast<uint8_t>(EDirection::FromDevice) || Get32(in.data() + 12) != 0)
        return false;
    command.letter = static_cast<char>(in[0]);
    command.direction = static_cast<EDirection>(in[1]);
    command.cdbLength = in[2];
    command.senseLength = in[3];
    command.timeoutMs = Get32(in.data() + 4);
    command.dataLength = Get32(in.data() + 8);
    std::memcpy(command.cdb, in.data() + 16, sizeof command.cdb);
    sent = in.size() - kCommandSize;
    return command.letter >= 'A' && command.letter <= 'Z' && command.cdbLength != 0 && command.cdbLength <= 16 &&
           command.dataLength <= kMaximumData && (command.direction != EDirection::None || command.dataLength == 0);
}

// The payload of a command: its fields in range, and exactly the data it
// sends to the device behind it.
inline bool DecodeCommand(std::span<const uint8_t> in, SCommand& command)
{
    size_t sent = 0;
    if (!DecodeCommandFields(in, command, sent) ||
        sent != (command.direction == EDirection::ToDevice ? command.dataLength : 0))
        return false;
    command.data.assign(in.begin() + kCommandSize, in.end());
    return true;
}

// A shared command: the command's fields (its data stays in the share),
// then the share's id and the data's offset there.
inline std::vector<uint8_t> EncodeSharedCommand(const SCommand& command, const SPlace& place)
{
    SCommand fields = command;
    fields.direction = EDirection::None; // no data behind the fields
    std::vector<uint8_t> out = EncodeCommand(fields);
    out[1] = static_cast<uint8_t>(command.direction);
    out.resize(kCommandSize + kPlaceSize);
    Put32(out.data() + kCommandSize, place.share);
    Put32(out.data() + kCommandSize + 4, place.offset);
    return out;
}

inline bool DecodeSharedCommand(std::span<const uint8_t> in, SCommand& command, SPlace& place)
{
    size_t sent = 0;
    if (!DecodeCommandFields(in, command, sent) || sent != kPlaceSize)
        return false;
    place.share = Get32(in.data() + kCommandSize);
    place.offset = Get32(in.data() + kCommandSize + 4);
    command.data.clear();
    return true;
}

inline std::vector<uint8_t> EncodeShare(const SShare& share)
{
    std::vector<uint8_t> out(kShareSize);
    Put32(out.data(), share.id);
    Put32(out.data() + 4, share.size);
    return out;
}

inline bool DecodeShare(std::span<const uint8_t> in, SShare& share)
{
    if (in.size() != kShareSize)
        return false;
    share.id = Get32(in.data());
    share.size = Get32(in.data() + 4);
    return share.id != 0 && share.size != 0;
}

inline std::vector<uint8_t> EncodeShareAnswer(uint32_t status)
{
    std::vector<uint8_t> out(kShareAnswerSize);
    Put32(out.data(), status);
    return out;
}

inline bool DecodeShareAnswer(std::span<const uint8_t> in, uint32_t& status)
{
    if (in.size() != kShareAnswerSize)
        return false;
    status = Get32(in.data());
    return true;
}

inline std::vector<uint8_t> EncodeAnswer(const SAnswer& answer)
{
    std::vector<uint8_t> out(kAnswerSize);
    Put32(out.data(), answer.status);
    out[4] = answer.scsiStatus;
    out[5] = static_cast<uint8_t>(answer.sense.size());
    Put32(out.data() + 8, answer.transferred);
    Put32(out.data() + 12, static_cast<uint32_t>(answer.data.size()));
    out.insert(out.end(), answer.sense.begin(), answer.sense.end());
    out.insert(out.end(), answer.data.begin(), answer.data.end());
    return out;
}

inline bool DecodeAnswer(std::span<const uint8_t> in, SAnswer& answer)
{
    if (in.size() < kAnswerSize || Get16(in.data() + 6) != 0)
        return false;
    answer.status = Get32(in.data());
    answer.scsiStatus = in[4];
    const size_t senseLength = in[5];
    answer.transferred = Get32(in.data() + 8);
    const uint32_t dataLength = Get32(in.data() + 12);
    if (in.size() != kAnswerSize + senseLength + dataLength || dataLength > kMaximumData)
        return false;
    answer.sense.assign(in.begin() + kAnswerSize, in.begin() + kAnswerSize + senseLength);
    answer.data.assign(in.begin() + kAnswerSize + senseLength, in.end());
    return true;
}

inline std::vector<uint8_t> EncodeUnits(std::span<const SUnit> units)
{
    std::vector<uint8_t> out(4 + units.size() * kUnitSize);
    Put32(out.data(), static_cast<uint32_t>(units.size()));
    uint8_t* p = out.data() + 4;
    for (const SUnit& unit : units) {
        p[0] = static_cast<uint8_t>(unit.letter);
        p[1] = unit.port;
        p[2] = unit.path;
        p[3] = unit.target;
        p[4] = unit.lun;
        p[5] = unit.type;
        p += kUnitSize;
    }
    return out;
}

inline bool DecodeUnits(std::span<const uint8_t> in, std::vector<SUnit>& units)
{
    if (in.size() < 4)
        return false;
    const uint32_t count = Get32(in.data());
    if (count > kMaximumUnits || in.size() != 4 + static_cast<size_t>(count) * kUnitSize)
        return false;
    units.clear();
    for (const uint8_t* p = in.data() + 4; p < in.data() + in.size(); p += kUnitSize) {
        if (p[6] != 0 || p[7] != 0)
            return false;
        units.push_back({static_cast<char>(p[0]), p[1], p[2], p[3], p[4], p[5]});
    }
    return true;
}

} // namespace SgPeer
