#pragma once
// The program's error kinds. Each carries the message the error report shows;
// nothing in the program catches them except that report.

#include <stdexcept>
#include <string>

namespace scan {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A folder that cannot be entered. ErrorCode is the Windows-style code the
// message was chosen by (2, 3, 4, 5, or the errno for anything else).
class EInOutError : public Exception {
public:
    EInOutError(int code, const std::string& message) : Exception(message), ErrorCode(code) {}
    int ErrorCode;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// Message for an I/O error code, as the report shows it.
std::string InOutMessage(int code);

// Maps an errno from entering a folder onto the table's code, or 0 when the
// table has none for it.
int InOutCodeForErrno(int err);

// Builds the error for a folder that could not be entered because of errno err.
EInOutError InOutErrorForErrno(int err);

EStringListError ListIndexError(int index);

// A message as the error report gives it: a "." appended when it is not
// empty and its last character sorts after ".".
std::string ReportText(const std::string& message);

} // namespace scan
