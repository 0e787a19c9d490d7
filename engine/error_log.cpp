// The error log, the debug file and the progress text.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ovtree.h"
#include "platform/files.h"
#include "platform/winerror.h"

void OVTree::OVOpenErrorLog() {
    if (m_ctx.errorLog || m_ctx.workDir.empty()) return;
    const std::string path = platform::HostPath(m_ctx.workDir + "\\errorLog.txt");
    if (path.empty()) return;
    // Failures to open the log are silent: the engine works without it.
    m_ctx.errorLog.reset(std::fopen(path.c_str(), "a"));
    if (!m_ctx.errorLog) return;
    const CString now = CTime::GetCurrentTime().Format("%B %d,%Y %X");
    std::fprintf(m_ctx.errorLog.get(), "\n\n\n ovTree cpp error log: %s\n%s\n\n", now.c_str(),
                 std::string(46, '-').c_str());
    std::fflush(m_ctx.errorLog.get());
}

void OVTree::OVCloseErrorLog() { m_ctx.errorLog.reset(); }

void OVTree::OVLogError(const char* text) {
    if (text == nullptr) return;
    if (!m_ctx.errorLog) OVOpenErrorLog();
    if (!m_ctx.errorLog) return;
    std::fputs(text, m_ctx.errorLog.get());
    // Flushed line by line: the log is read when something went wrong, which may
    // be just before the process dies.
    std::fflush(m_ctx.errorLog.get());
}

int OVTree::OVOpenDebugFile() {
    if (m_ctx.workDir.empty()) return 0;
    const CString stamp = CTime::GetCurrentTime().Format("%m%d%y%H%M");
    const std::string path = platform::HostPath(m_ctx.workDir + "\\OVD" + stamp + ".txt");
    if (path.empty()) return 0;
    m_ctx.debugFile.reset(std::fopen(path.c_str(), "w"));
    return m_ctx.debugFile ? 1 : 0;
}

void OVTree::OVCloseDebugFile() { m_ctx.debugFile.reset(); }

void OVTree::OVWriteStatusInLog(unsigned long code) {
    if (!m_ctx.restoreLog) return;
    const std::string text = platform::ErrorMessageText(static_cast<DWORD>(code));
    std::fprintf(m_ctx.restoreLog.get(), "%s\n", text.c_str());
    std::fflush(m_ctx.restoreLog.get());
}

void OVTree::OVSetStatus(const char* text) {
    std::snprintf(m_statusText, sizeof m_statusText, "%s", text != nullptr ? text : "");
    // Raised after the text is complete: pollers on other threads read the text
    // once they see the flag.
    m_statusFresh.store(1, std::memory_order_release);
    if (m_ctx.progress) m_ctx.progress(m_statusText);
}
