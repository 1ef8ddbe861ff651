// Reporting interface shared by every perchkit library.
//
// A library object receives a ReportInterFace by reference when it is
// constructed and reports through it for its whole life; it never deletes it,
// so the reporting object must outlive every library object that holds it.
// The embedding program decides where the three channels go by the
// implementation it passes in. SimpleRif is the console implementation:
// information to standard output, errors and fatal conditions to standard
// error, one flushed line per message.
//
// Example:
//   rpti::SimpleRif rif;
//   rif.rptinfo("starting");              // "Info.: starting"
//   if (rif.rptdbg()) rif.rptinfo("detail");
//   rif.rpterror("bind failed");          // "Error: bind failed" on stderr
//
// Threads: no locks are taken. Any thread may report; SimpleRif hands each
// line to its stream in one insertion, so lines of threads reporting at the
// same moment do not mix. Change the diagnostic switch only while no other
// thread reports.
#ifndef PERCHKIT_REPORT_REPORT_H
#define PERCHKIT_REPORT_REPORT_H

#include <string>

namespace rpti {

// Implementations are owned and destroyed through their own type, never
// through this interface: its destructor is protected and not virtual.
class ReportInterFace {
  public:
    virtual void rptinfo(const std::string& text) = 0;
    virtual void rpterror(const std::string& text) = 0;
    virtual void rptfatal(const std::string& text) = 0;
    // Whether optional diagnostic texts are wanted; libraries ask before
    // composing one. Errors and fatal conditions are never gated by it.
    virtual bool rptdbg() const = 0;
    virtual void rptsetdbg(bool on) = 0;

  protected:
    ~ReportInterFace() = default;
};

class SimpleRif : public ReportInterFace {
  public:
    SimpleRif() : dbg_flag(true) {}
    // Virtual for programs that derive from it and delete through it.
    virtual ~SimpleRif() = default;

    void rptinfo(const std::string& text) noexcept override;
    void rpterror(const std::string& text) noexcept override;
    // Writes the message and returns; the caller decides what follows.
    void rptfatal(const std::string& text) noexcept override;
    bool rptdbg() const override { return dbg_flag; }
    void rptsetdbg(bool on) override { dbg_flag = on; }

  private:
    bool dbg_flag;
};

// The platform's text for an error number. Pass an errno value saved right
// after the failing call: errno itself is not consulted.
std::string rptstrerror(int errnum);

}  // namespace rpti

#endif  // PERCHKIT_REPORT_REPORT_H
