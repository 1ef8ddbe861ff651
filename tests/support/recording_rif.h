// A ReportInterFace that keeps every message, for tests that check what a
// library reported and on which channel.
#ifndef PERCHKIT_TESTS_SUPPORT_RECORDING_RIF_H
#define PERCHKIT_TESTS_SUPPORT_RECORDING_RIF_H

#include <mutex>
#include <string>
#include <vector>

#include "report/report.h"

namespace perchkit_test {

// Each report call appends one Line under the mutex, so reports from several threads end up in one
// vector in arrival order; rptdbg only returns the flag and records nothing.
class RecordingRif : public rpti::ReportInterFace {
  public:
    struct Line {
        char level;  // 'I', 'E' or 'F'
        std::string text;
        bool operator==(const Line& o) const { return level == o.level && text == o.text; }
    };

    explicit RecordingRif(bool dbg = true) : dbg_(dbg) {}

    void rptinfo(const std::string& text) override { add('I', text); }
    void rpterror(const std::string& text) override { add('E', text); }
    void rptfatal(const std::string& text) override { add('F', text); }
    bool rptdbg() const override { return dbg_; }
    void rptsetdbg(bool on) override { dbg_ = on; }

    // Returns a copy taken under the lock, so a caller can walk it while other threads keep
    // reporting.
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    // Texts of one level, in order.
    std::vector<std::string> texts(char level) const {
        std::vector<std::string> out;
        // Filters the snapshot from lines(); locking mu_ here as well would deadlock, because
        // std::mutex is not recursive.
        for (const Line& l : lines())
            if (l.level == level)
                out.push_back(l.text);
        return out;
    }
    // Drops the recorded lines only; the debug flag keeps its value.
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }

  private:
    void add(char level, const std::string& text) {
        std::lock_guard<std::mutex> g(mu_);
        lines_.push_back({level, text});
    }

    // Mutable so that the const lines() can lock it.
    mutable std::mutex mu_;
    std::vector<Line> lines_;
    bool dbg_;
};

// Prints a Line as, for example, "E: text", so a failed comparison of lines() shows readable
// values.
inline std::ostream& operator<<(std::ostream& os, const RecordingRif::Line& l) {
    return os << l.level << ": " << l.text;
}

}  // namespace perchkit_test

#endif  // PERCHKIT_TESTS_SUPPORT_RECORDING_RIF_H
