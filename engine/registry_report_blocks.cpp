// Value blocks of the change reports (a changed value's old and new state, an
// added value, a deleted value) and registry value data as readable text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/ovtree.h"
#include "engine/report_writer.h"
#include "platform/registry.h"
#include "protocol/byte_codec.h"

namespace {

// Cuts of the block lines, in characters.
constexpr std::size_t kShownNameMax = 128;
constexpr std::size_t kShownDataMax = 200;

const char* TypeName(int valueType) {
    switch (valueType) {
        case 1: return "String";
        case 2: return "Expanded String";
        case 3: return "Binary";
        case 4: return "32 bit number";
        case 5: return "32 bit number";
        case 6: return "Symbolic Link";
        case 7: return "Multiple Unicode strings";
        case 8: return "RESOURCE_LIST";
        case 9: return "RESOURCE_DESCRIPTOR";
        case 11: return "QWORD_LITTLE_ENDIAN";
        default: return "";
    }
}

// The data's characters up to its first NUL, at most `length` of them.
std::string_view Characters(const std::uint8_t* data, std::size_t length) {
    const char* text = reinterpret_cast<const char*>(data);
    return std::string_view(text, ::strnlen(text, length));
}

std::string DataText(const OVRegValueInfo_s& v) {
    if (v.dataLength < 1 || v.data == nullptr) return " ";
    const std::size_t length = static_cast<std::size_t>(v.dataLength);
    std::string text;
    switch (v.valueType) {
        case 0:
        case 9: return " ";
        case 1:
        case 2: return std::string(Characters(v.data, length));
        case 4:
        case 5: {
            // Both read little-endian: a big-endian number is not swapped. Data
            // shorter than four bytes reads as if padded with zeros.
            std::uint8_t bytes[4] = {};
            std::memcpy(bytes, v.data, length < 4 ? length : 4);
            return std::to_string(static_cast<std::int32_t>(codec::GetU32(bytes)));
        }
        case 6:
            text = Characters(v.data, length);
            text += " -REGLINK ";
            return text;
        case 7: {
            text = "{ ";
            std::size_t at = 0;
            while (at < length) {
                const std::string_view s = Characters(v.data + at, length - at);
                if (s.empty()) break;
                text += '"';
                text += s;
                text += "\"  ";
                at += s.size() + 1;
            }
            text += "}";
            return text;
        }
        default:
            // Types 3 and 8, 10 and every type above: the bytes in hex.
            for (std::size_t i = 0; i < length; ++i) AppendFormat(text, "%02x ", v.data[i]);
            return text;
    }
}

void WriteBlock(std::FILE* out, const char* title, const char* name, const OVRegValueInfo_s& v) {
    const std::string data = DataText(v);
    const std::string_view shownName = std::string_view(name != nullptr ? name : "").substr(0, kShownNameMax);
    const std::string_view shownData = std::string_view(data).substr(0, kShownDataMax);
    std::string block = title;
    AppendFormat(block, "\t\t\t\tValue name:\t\t%.*s\n", static_cast<int>(shownName.size()), shownName.data());
    AppendFormat(block, "\t\t\t\tValue data:\t\t%.*s\n", static_cast<int>(shownData.size()), shownData.data());
    AppendFormat(block, "\t\t\t\tValue data Type\t%s\n\n", TypeName(v.valueType));
    ReportWriter(out).write(block);
}

}  // namespace

void OVTree::OVWriteChangeInfo(OVRegValueInfo_s* oldInfo, OVRegValueInfo_s* newInfo) {
    if (oldInfo == nullptr || newInfo == nullptr) return;
    // An older state read back from the store has no name: both blocks show
    // the value's name, which the newest state carries.
    const char* name = newInfo->name != nullptr ? newInfo->name : oldInfo->name;
    WriteBlock(m_ctx.reportFile.get(), "\t\tOLD VALUE:\n ", name, *oldInfo);
    WriteBlock(m_ctx.reportFile.get(), "\t\tNew VALUE:\n ", name, *newInfo);
}

void OVTree::OVWriteKeyAddInfo(OVRegValueInfo_s* info) {
    if (info == nullptr) return;
    WriteBlock(m_ctx.reportFile.get(), "\t\tADDED VALUE:\n ", info->name, *info);
}

void OVTree::OVWriteKeyDeleteInfo(OVRegValueInfo_s* info) {
    if (info == nullptr) return;
    WriteBlock(m_ctx.reportFile.get(), "\t\tDELETED VALUE:\n ", info->name, *info);
}

char* OVTree::OVGetStringValueData(OVRegValueInfo_s* info) {
    const std::string text = info != nullptr ? DataText(*info) : std::string(" ");
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
