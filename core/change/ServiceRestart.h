// Restarting the Remote Desktop service through the service control manager.
#pragma once

#include <windows.h>

#include "String.h"

enum class RestartStep {
    Done,
    OpenManager,  // the service control manager could not be opened
    OpenService,  // the service is not installed or may not be controlled
    Stop,         // the stop request was refused
    StopTimeout,  // it did not stop in time
    Start,        // the start request was refused
    StartTimeout, // it did not run in time
};

struct CRestartResult {
    RestartStep step = RestartStep::Done;
    DWORD error = ERROR_SUCCESS;
};

// What happens in the moment the service has stopped and is not started
// yet: the port it leaves changes hands there.
class CBetweenStopAndStart {
public:
    virtual ~CBetweenStopAndStart() = default;
    virtual void Stopped() = 0;
};

// Stops the service (and first the services that depend on it and run),
// waits until it has stopped, tells between, starts it and waits until it
// runs, each wait bounded by timeoutMs; then starts again the dependents it
// stopped.
CRestartResult RestartService(const char* name, DWORD timeoutMs, CBetweenStopAndStart* between = nullptr);

// What went wrong, in a sentence for the user ("" when nothing did).
CString DescribeRestartFailure(const CRestartResult& result, DWORD timeoutSeconds);
