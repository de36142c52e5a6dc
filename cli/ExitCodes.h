#pragma once
// itzor's exit codes, the contract of scripted closes.
namespace cli {

enum ExitCode : int {
    kOk = 0,            // the run succeeded and the file is in the folder
    kRunFailed = 1,     // the run ended, but the server logged problems
    kUsage = 2,         // bad usage
    kUnreachable = 3,   // the server cannot be reached
    kLoginRefused = 4,  // the login was refused
    kRefused = 5,       // the parameters were refused
    kNoFile = 6,        // no file was produced, or the download failed
    kInterrupted = 130, // a second interrupt
};

} // namespace cli
