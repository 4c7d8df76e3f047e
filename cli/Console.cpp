/*
 * Writes messages and a single self-overwriting progress line to standard error. Messages pass
 * through Line, which makes the text printable, erases a visible progress line and can draw it
 * again underneath; DrawProgress renews that line from the shared counters until EndProgress
 * removes it. A mutex guards the writing together with the record of whether a progress line is on
 * screen and what it said, so that messages and progress from different threads do not mix.
 */
#include "Console.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mpenc_cli {

namespace {

// A single write may accept only part of the text, so it is repeated from where the last one
// stopped.
void WriteAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;  // nothing useful can be done when standard error fails
        done += static_cast<size_t>(n);
    }
}

// The length of the UTF-8 sequence that starts at `at`, 0 when the bytes there are not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    // Narrowing the second byte for four lead bytes is enough to exclude the invalid ranges: E0
    // needs A0 or more, or the value would fit two bytes, and ED may not pass 9F, where the
    // surrogates begin. F0 and F4 do the same at the two ends of the four-byte range.
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so the reads of the following bytes stay inside the text. E2 82
    // AC passes with length 3; the same text cut after 82 gives 0.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    // U+0080 to U+009F, the C1 controls, which some terminals obey.
    if (lead == 0xC2 && byte(at + 1) <= 0x9F) return 0;
    return length;
}

}  // namespace

// Makes text such as file names fit for a terminal: printable ASCII and valid UTF-8 pass
// unchanged, and other bytes become visible escapes. An escape byte followed by "[0m" comes out as
// the characters \x1b[0m and has no effect on the screen.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // On a length of 0 only this one byte is escaped and the scan resumes at the next, so
        // valid characters after a broken sequence survive. The control C2 85 becomes \xc2\x85 in
        // two rounds.
        const size_t length = c >= 0x80 ? Utf8Length(text, i) : 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            out += escape;
        }
        ++i;
    }
    return out;
}

std::string FormatDuration(double seconds, bool fraction) {
    // Written as a negation so that NaN, for which each comparison is false, also becomes 0.
    if (!(seconds >= 0.0)) seconds = 0.0;
    char text[48];
    if (fraction) {
        // Rounding comes before the split into fields so that carries work: 59.996 seconds are
        // 6000 hundredths and print as 1:00.00, not 0:60.00. 125.5 seconds give 2:05.50. This form
        // has no hours, so one hour reads 60:00.00.
        const long long hundredths = std::llround(seconds * 100.0);
        std::snprintf(text, sizeof(text), "%lld:%02lld.%02lld", hundredths / 6000,
                      hundredths / 100 % 60, hundredths % 100);
    } else {
        // Here too the rounded value decides the form: 3599.6 becomes 3600 and prints as 1:00:00,
        // and 3725 as 1:02:05.
        const long long whole = std::llround(seconds);
        if (whole >= 3600) {
            std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                          whole % 60);
        } else {
            std::snprintf(text, sizeof(text), "%lld:%02lld", whole / 60, whole % 60);
        }
    }
    return text;
}

CConsole::CConsole(bool quiet, bool verbose, bool progress)
    : quiet_(quiet),
      verbose_(verbose),
      progress_(progress && !quiet),
      start_(std::chrono::steady_clock::now()) {}

// The erase, the message and the redrawn progress are joined into one string and written under the
// lock.
void CConsole::Line(const std::string& text, bool redraw) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    if (lineShown_) out += "\r\033[K";  // clear the progress line, print, then redraw it
    out += Printable(text) + "\n";
    if (lineShown_ && redraw) out += lastProgress_;
    // Without a redraw the line is gone from the screen, so the next message must not erase
    // anything.
    lineShown_ = lineShown_ && redraw;
    WriteAll(out);
}

// While other files are still running the progress line is put back under the summary; after the
// last one it stays away.
void CConsole::Summary(const std::string& message, bool othersRunning) {
    if (!quiet_) Line("mpenc: " + message, othersRunning);
}

// Not silenced by quiet, unlike Notice, which adds that test and then comes here.
void CConsole::Error(const std::string& subject, const std::string& message) {
    Line("mpenc: " + (subject.empty() ? "" : subject + ": ") + message);
}

void CConsole::Notice(const std::string& subject, const std::string& message) {
    if (!quiet_) Error(subject, message);
}

void CConsole::Verbose(const std::string& subject, const std::string& message) {
    // Depends on verbose alone, even when quiet is set as well.
    if (verbose_) Error(subject, message);
}

void CConsole::DrawProgress(const ProgressCounters& c) {
    if (!progress_) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double done = static_cast<double>(c.doneMicros.load()) / 1e6;
    const double total = static_cast<double>(c.knownTotalMicros.load()) / 1e6;
    const double speed = elapsed > 0.0 ? done / elapsed : 0.0;
    char text[160];
    std::string files;
    if (c.filesTotal > 1) {
        files = "[" + std::to_string(c.filesDone.load()) + "/" + std::to_string(c.filesTotal) +
                " files] ";
    }
    // A percentage needs the length of each input, so one unknown length selects the shorter form.
    // With 150 of 600 seconds done after 5 seconds the speed is 30x and 450 / 30 = 15 seconds are
    // left. If done exceeds total, the percentage is held at 100 and FormatDuration turns the
    // negative rest into 0.
    if (c.unknownLength.load() == 0 && total > 0.0) {
        const double fractionDone = std::min(1.0, done / total);
        const double left = speed > 0.0 ? (total - done) / speed : 0.0;
        std::snprintf(text, sizeof(text), "%3.0f%%, %s elapsed, %.1fx realtime, %s left",
                      fractionDone * 100.0, FormatDuration(elapsed, false).c_str(), speed,
                      FormatDuration(left, false).c_str());
    } else {
        std::snprintf(text, sizeof(text), "%s encoded, %s elapsed, %.1fx realtime",
                      FormatDuration(done, false).c_str(), FormatDuration(elapsed, false).c_str(),
                      speed);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Every summary is out: a progress line now would follow the last one.
    if (c.filesDone.load() >= c.filesTotal) return;
    // Kept without the erase sequence, because Line appends it on a fresh line below a message.
    lastProgress_ = "mpenc: " + files + text;
    WriteAll("\r\033[K" + lastProgress_);
    lineShown_ = true;
}

void CConsole::EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lineShown_) WriteAll("\r\033[K");
    lineShown_ = false;
    progress_ = false;
}

}  // namespace mpenc_cli
