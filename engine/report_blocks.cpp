// Blocks shared by the snapshot change reports: the old-beside-new block of a
// changed file, and the two history entries it is built from.
#include "engine/ovtree.h"
#include "engine/report_writer.h"

namespace {

constexpr const char* kReportTime = "%B %d,%Y %X";
// Stands in for an attribute that is not set, so that the columns stay aligned.
constexpr const char* kNoAttribute = "        ";

}  // namespace

void OVTree::OVWriteChangeInfo(OVFileInfo_s* oldInfo, OVFileInfo_s* newInfo) {
    if (oldInfo == nullptr || newInfo == nullptr) return;

    // The block goes out as one piece, so a report never holds half of it.
    std::string block;
    AppendFormat(block, "\t\t\t%s", oldInfo->recorded.Format(kReportTime).c_str());
    AppendFormat(block, "\t\t\t%s\n", newInfo->recorded.Format(kReportTime).c_str());
    block += "\t\t\t_________________________";
    block += "\t\t_________________________\n";
    AppendFormat(block, "File Size(Byte):\t %.0f", oldInfo->size);
    AppendFormat(block, "\t\t\t\t\t\t %.0f\n", newInfo->size);
    AppendFormat(block, "version:\t %s", oldInfo->version.c_str());
    AppendFormat(block, "\t\t %s\n", newInfo->version.c_str());
    AppendFormat(block, "Create Time:\t\t%s", oldInfo->created.Format(kReportTime).c_str());
    AppendFormat(block, "\t\t\t%s\n", newInfo->created.Format(kReportTime).c_str());
    AppendFormat(block, "Mod. Time:\t\t%s", oldInfo->modified.Format(kReportTime).c_str());
    AppendFormat(block, "\t\t\t%s\n", newInfo->modified.Format(kReportTime).c_str());

    struct Attribute {
        std::uint8_t OVFileInfo_s::*flag;
        const char* name;
    };
    // "normal" is never listed: it only says that none of the others is set.
    static constexpr Attribute kAttributes[] = {
        {&OVFileInfo_s::readOnly, "Read Only"},  {&OVFileInfo_s::hidden, "Hidden"},
        {&OVFileInfo_s::compressed, "compressed"}, {&OVFileInfo_s::system, "System File"},
        {&OVFileInfo_s::directory, "Directory"}, {&OVFileInfo_s::archive, "Archived"},
        {&OVFileInfo_s::temporary, "temp"},
    };
    for (const Attribute& a : kAttributes) {
        const bool inOld = oldInfo->*a.flag != 0;
        const bool inNew = newInfo->*a.flag != 0;
        if (!inOld && !inNew) continue;
        AppendFormat(block, "Attr:\t\t\t%s", inOld ? a.name : kNoAttribute);
        AppendFormat(block, "\t\t\t\t\t%s\n", inNew ? a.name : kNoAttribute);
    }
    if (oldInfo->created != newInfo->created) block += "*: File is deleted and recreated";
    block += "\n\n";

    ReportWriter(m_ctx.reportFile.get()).write(block);
}

OVFileInfo_s* OVTree::OVGetSecondLastInfo(OVFileInfo_s* history) {
    if (history == nullptr || history->next == nullptr) return nullptr;
    OVFileInfo_s* p = history;
    while (p->next->next != nullptr) p = p->next;
    return p;
}

OVFileInfo_s* OVTree::OVGetLastInfo(OVFileInfo_s* history) {
    if (history == nullptr) return nullptr;
    OVFileInfo_s* p = history;
    while (p->next != nullptr) p = p->next;
    return p;
}
