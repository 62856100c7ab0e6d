/*
 * Turns rows of a list into lines of tab-separated text, CSV, JSON or bare paths. Line first
 * gathers a row's cells, then builds its full path in path_, and the format chosen at construction
 * decides how both are written. Text is appended to the caller's string, which is never cleared
 * here. Since path_ is overwritten for each row, two threads must not call Line on the same writer
 * at once.
 */
#include "listops/ListFormats.h"

#include "listops/OpenPath.h"

#include <cstdint>

namespace listops {

namespace {


// Only the separator in use counts, so a comma forces quotes in CSV but not in tab-separated text.
// An empty field needs none.
bool NeedsQuotes(std::string_view field, char separator)
{
    for (const char c : field)
        if (c == separator || c == '"' || c == '\n' || c == '\r')
            return true;
    return false;
}

// A quote inside a quoted field is doubled: a"b is written as "a""b".
void AppendField(std::string& out, std::string_view field, char separator)
{
    if (!NeedsQuotes(field, separator)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (const char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

constexpr char kHex[] = "0123456789abcdef";

// Takes one UTF-16 unit, four hex digits' worth; higher bits would be dropped by the masks, so
// larger code points must be split first.
void AppendEscape(std::string& out, uint32_t unit)
{
    const char e[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(e, 6);
}

// The code point of the UTF-8 sequence at s[i], and its length; false for
// bytes that begin no valid sequence, with len the longest part of one
// they begin (at least the one byte): a decoder puts one U+FFFD for that
// part, as Unicode recommends and Python's decoder does.
bool DecodeUtf8(std::string_view s, std::size_t i, uint32_t& cp, std::size_t& len)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    len = 1;
    if (b < 0x80) {
        cp = b;
        return true;
    }
    // The sequence's length, and the range of its second byte, by its first.
    std::size_t need;
    unsigned char low = 0x80, high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        need = 2, cp = b & 0x1fu;
    } else if (b >= 0xe0 && b <= 0xef) {
        need = 3, cp = b & 0x0fu;
        low = b == 0xe0 ? 0xa0 : 0x80; // no overlong form
        high = b == 0xed ? 0x9f : 0xbf; // no surrogate
    } else if (b >= 0xf0 && b <= 0xf4) {
        need = 4, cp = b & 0x07u;
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    } else {
        return false;
    }
    // Each further byte adds six bits: E2 82 AC starts with 2, then gives 0x82, then 0x20AC. On
    // failure len counts only the bytes accepted, so for E2 82 41 it is 2 and the 41 is decoded
    // afresh as a letter.
    for (; len < need; ++len) {
        if (i + len >= s.size())
            return false;
        const unsigned char c = byte(i + len);
        if (c < low || c > high)
            return false;
        cp = (cp << 6) | (c & 0x3fu);
        // The narrowed range holds for the second byte only.
        low = 0x80, high = 0xbf;
    }
    return true;
}

// A JSON string of bytes, ASCII only; false when some bytes were no UTF-8
// and stand as U+FFFD.
bool AppendJsonString(std::string& out, std::string_view s)
{
    bool valid = true;
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        std::size_t len = 0;
        const bool decoded = DecodeUtf8(s, i, cp, len);
        // Moves on even after a failure; len is at least 1, so the loop ends.
        i += len;
        if (!decoded) {
            valid = false;
            AppendEscape(out, 0xfffd);
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out.push_back('\\');
            out.push_back(char(cp));
        } else if (cp == '\n') {
            out.append("\\n");
        } else if (cp == '\t') {
            out.append("\\t");
        } else if (cp == '\r') {
            out.append("\\r");
        } else if (cp >= 0x20 && cp < 0x7f) {
            out.push_back(char(cp));
        } else if (cp < 0x10000) {
            AppendEscape(out, cp);
        } else {
            // JSON escapes hold 16 bits, so this becomes a surrogate pair: U+1F600 less 0x10000 is
            // 0xF600, giving d83d and de00.
            cp -= 0x10000;
            AppendEscape(out, 0xd800 + (cp >> 10));
            AppendEscape(out, 0xdc00 + (cp & 0x3ff));
        }
    }
    out.push_back('"');
    return valid;
}

// Three bytes make four digits. The casts to uint8_t matter where char is signed: a byte from 0x80
// up would otherwise spread ones over its neighbours' bits.
void AppendBase64(std::string& out, std::string_view s)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= s.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(s[i])) << 16 | uint32_t(uint8_t(s[i + 1])) << 8 | uint8_t(s[i + 2]);
        const char q[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
        out.append(q, 4);
    }
    // One or two bytes left over are padded with '=' to four characters: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    if (i < s.size()) {
        const bool two = i + 1 < s.size();
        const uint32_t v = uint32_t(uint8_t(s[i])) << 16 | (two ? uint32_t(uint8_t(s[i + 1])) << 8 : 0);
        const char q[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63], two ? kDigits[(v >> 6) & 63] : '=', '='};
        out.append(q, 4);
    }
}

// Fills from the right with leading zeros, so 7 at width 2 is "07". Digits beyond width are lost,
// and v must not be negative, as its remainders would fall below '0'. Returns the place after the
// last digit; no zero byte is written.
char* Digits(char* p, int64_t v, int width)
{
    for (int k = width - 1; k >= 0; --k, v /= 10)
        p[k] = char('0' + v % 10);
    return p + width;
}

} // namespace

ListedRow ListedRowOf(const scan::RowStore& rows, std::size_t i, bool withExact)
{
    ListedRow r;
    const scan::Row whole = rows.at(i);
    r.name = std::string_view(whole.text, whole.captionLen);
    r.cells = whole.cells;
    if (whole.cells >= 1) {
        r.folderText = rows.FolderText(i);
        // The cell shows a folder cut to the limit, while folderText stays whole for building the
        // path.
        r.folder = r.folderText.substr(0, scan::kFolderCellLimit);
    }
    // Cells 2 to 4 are the dates, kept at 0 to 2; a row with three cells fills only the first two.
    for (int c = 2; c <= whole.cells && c <= 4; ++c) {
        r.dates[c - 2] = rows.ShownDate(whole, c);
        if (withExact)
            r.exact[c - 2] = scan::ExactDateOf(whole, c);
    }
    return r;
}

ListWriter::ListWriter(ListFormat format, std::string root)
    : format_(format), root_(std::move(root)), clock_(std::make_shared<const scan::LocalClock>())
{
}

// The column order must match what Separated writes: six columns for Tsv, nine for Csv. The other
// formats have no header and leave out as it is.
void ListWriter::Header(std::string& out) const
{
    switch (format_) {
    case ListFormat::Tsv:
        out.append("File Name\tFolder\tDate Created\tDate Modified\tDate Accessed\tPath\n");
        break;
    case ListFormat::Csv:
        out.append("File Name,Folder,Date Created,Date Modified,Date Accessed,"
                   "Date Created (ISO 8601),Date Modified (ISO 8601),Date Accessed (ISO 8601),Path\r\n");
        break;
    case ListFormat::Json:
    case ListFormat::Paths0:
        break;
    }
}

// Writes at most 28 characters, such as 2024-05-01T09:30:00+02:00 with offset seconds added, so
// the callers' 32 are enough. There is no ending zero; the length is returned.
std::size_t ListWriter::IsoDate(const scan::ExactDate& d, char* out)
{
    const scan::ShownDateTime& s = d.shown;
    const int64_t local = d.LocalSeconds();
    // A local time no instant shows comes only from a zone changed since
    // the time was read; the offset there is the best guess.
    const int32_t offset = clock_->OffsetShowing(local, d.later).value_or(clock_->OffsetAt(local - clock_->OffsetAt(local)));
    char* p = out;
    p = Digits(p, s.year, 4);
    *p++ = '-';
    p = Digits(p, s.month, 2);
    *p++ = '-';
    p = Digits(p, s.day, 2);
    *p++ = 'T';
    p = Digits(p, s.hour, 2);
    *p++ = ':';
    p = Digits(p, s.minute, 2);
    *p++ = ':';
    p = Digits(p, d.second, 2);
    *p++ = offset < 0 ? '-' : '+';
    // The sign is already written, and Digits needs a value that is not negative: -12600 gives 3
    // and 30, so -03:30.
    const int32_t a = offset < 0 ? -offset : offset;
    p = Digits(p, a / 3600, 2);
    *p++ = ':';
    p = Digits(p, a / 60 % 60, 2);
    // Offsets of local mean time, before zones were standard, had seconds.
    if (a % 60 != 0) {
        *p++ = ':';
        p = Digits(p, a % 60, 2);
    }
    return std::size_t(p - out);
}

// Separators are written even for cells the row lacks, so the columns stay aligned with the
// header.
void ListWriter::Separated(const ListedRow& row, char separator, bool iso, std::string& out)
{
    AppendField(out, row.name, separator);
    out.push_back(separator);
    AppendField(out, row.folder, separator);
    for (int k = 0; k < 3; ++k) {
        out.push_back(separator);
        if (k + 2 <= row.cells)
            AppendField(out, row.dates[k], separator);
    }
    for (int k = 0; iso && k < 3; ++k) {
        out.push_back(separator);
        if (row.exact[k]) {
            char text[32];
            out.append(text, IsoDate(*row.exact[k], text));
        }
    }
    out.push_back(separator);
    AppendField(out, path_, separator);
}

// Every key is present on every line; a date the row lacks is null.
void ListWriter::Json(const ListedRow& row, std::string& out)
{
    static constexpr const char* kDates[3] = {",\"created\":", ",\"modified\":", ",\"accessed\":"};
    out.append("{\"name\":");
    AppendJsonString(out, row.name);
    out.append(",\"folder\":");
    AppendJsonString(out, row.folder);
    for (int k = 0; k < 3; ++k) {
        out.append(kDates[k]);
        if (row.exact[k]) {
            char text[32];
            out.push_back('"');
            out.append(text, IsoDate(*row.exact[k], text));
            out.push_back('"');
        } else {
            out.append("null");
        }
    }
    out.append(",\"path\":");
    // U+FFFD hides which bytes stood there, so a path that is not valid UTF-8 is also given
    // exactly, in Base64.
    if (!AppendJsonString(out, path_)) {
        out.append(",\"path_bytes\":\"");
        AppendBase64(out, path_);
        out.push_back('"');
    }
    out.push_back('}');
}

void ListWriter::Line(const scan::RowStore& rows, std::size_t i, std::string& out)
{
    // Exact dates are worked out only for the two formats that print them.
    Line(ListedRowOf(rows, i, format_ == ListFormat::Csv || format_ == ListFormat::Json), out);
}

void ListWriter::Line(const ListedRow& row, std::string& out)
{
    // Must come before the switch, since each format reads path_.
    FullPathInto(path_, root_, row.folderText, row.name);
    switch (format_) {
    case ListFormat::Tsv:
        Separated(row, '\t', false, out);
        out.push_back('\n');
        break;
    case ListFormat::Csv:
        Separated(row, ',', true, out);
        out.append("\r\n");
        break;
    case ListFormat::Json:
        Json(row, out);
        out.push_back('\n');
        break;
    case ListFormat::Paths0:
        out.append(path_);
        // A path may contain a newline but never a zero byte, so this ending is unambiguous
        // without quoting.
        out.push_back('\0');
        break;
    }
}

} // namespace listops
