#pragma once

// The names of a capture's files, from a pattern of fields in braces:
//
//   {rec}         the recording's date and time on the tape, 2024-05-01_14-03-59; the file's
//                 start by the computer's clock when the tape carries none
//   {start}       when the capture started, by the computer's clock
//   {tc}          the time code of the file's first frame, 00-12-31-05 (none: 00-00-00-00)
//   {label}       the --label text
//   {n}           the file's number in this capture, 001, 002...
//   {rec:FORMAT}  {start:FORMAT}: the date in strftime's FORMAT instead (%Y%m%d-%H%M)
//   {{ }}         a brace itself

#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

struct NameFields {
    std::optional<tavrel::media::DvDateTime> recorded;
    std::int64_t fileStart = 0;     // seconds since the epoch, the computer's clock
    std::int64_t captureStart = 0;  // the same
    std::optional<tavrel::media::DvTimecode> timecode;
    std::string label;
    int number = 1;
};

class NamePattern {
  public:
    // Fails with what is wrong: an unknown field, an unclosed brace, a name that is empty.
    static tavrel::Result<NamePattern> parse(const std::string& pattern);
    // The name for a file, without its extension. Fields never bring a '/' into it.
    std::string expand(const NameFields& fields) const;
    bool usesRecordingDate() const;
    bool usesLabel() const;

  private:
    std::string pattern_;
};
