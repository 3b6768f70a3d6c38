// Stand-ins for the Remote Desktop service, registered as TermService in the
// test prefix's real service control manager (and for services that depend
// on it). standin_service.exe records every start, stop request and stop in
// a log all stand-ins share, a line each: "TermService start".
#pragma once

#include <windows.h>

#include <string>

class CStandInService {
public:
    struct Options {
        bool neverStop = false; // answers a stop request with "stop pending" forever
        bool listen = false;    // listens on the configured port, as the listener does
        const char* name = "TermService";
        const char* dependsOn = nullptr;
        bool autoStart = false; // started again when the machine boots
        DWORD slowStopMs = 0;   // takes this long to stop once asked
        bool ipv6 = false;      // listening, on IPv6 too
        // Its account (nullptr: LocalSystem), as the real one runs as
        // "NT AUTHORITY\\NetworkService"; and its SID type, kept where
        // Windows keeps it (ServiceSidType in its key; Wine's service
        // manager has no other place for it): 1, unrestricted, puts its
        // service SID into its token.
        const char* account = nullptr;
        DWORD sidType = 0;
    };
    // Puts a stand-in in the service's place (removing whatever was there),
    // and starts a new log.
    CStandInService() : CStandInService(Options{}) {}
    explicit CStandInService(const Options& options);
    ~CStandInService(); // stops and removes it, unless kept
    // Left installed when the object goes, for a test that goes on after a restart.
    void Keep() { m_keep = true; }
    // Stops and removes a stand-in that an earlier process left installed.
    static void RemoveInstalled(const char* name = "TermService");
    // What the stand-ins have logged, from any process.
    static std::string SharedLog();
    // The shared log begun anew, as a new stand-in begins it.
    static void StartNewLog();
    CStandInService(const CStandInService&) = delete;
    CStandInService& operator=(const CStandInService&) = delete;

    // Starts it and waits until it runs; false, with the reason in Error(), when it does not.
    bool Start();
    const std::string& Error() const { return m_error; }
    // Its process id while it runs, else 0.
    DWORD Pid() const;
    // What the stand-ins have logged so far.
    std::string Log() const;

private:
    void Remove();

    std::string m_name;
    std::string m_log;
    std::string m_error;
    size_t m_starts = 0;
    bool m_keep = false;
    SC_HANDLE m_manager = nullptr;
};
