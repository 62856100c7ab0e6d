#pragma once
// The list written out as text, a header and then one line per Row, as the
// window's Copy List and Save List As write it and kestrova-list prints it:
//
//   Tsv    File Name, Folder, Date Created, Date Modified, Date Accessed as
//          the list shows them, and Path; tab-separated, each line ended by
//          "\n". A field holding a tab, a line break or a double quote is
//          put in double quotes, a quote in it doubled, as spreadsheets copy
//          cells; every other field is as it stands.
//   Csv    RFC 4180: the same fields, the three dates then once more as ISO
//          8601 local time with the offset then in force, to the second
//          ("2024-03-31T02:30:00+02:00"; empty where no time was read), then
//          Path; separated by commas, each record ended by "\r\n", a field
//          holding a comma, a quote or a line break quoted.
//   Json   one object a line (JSON Lines): "name", "folder", "created",
//          "modified", "accessed" (ISO 8601 as above, or null), "path".
//          Every byte beyond ASCII is written as \u escapes of the character
//          its UTF-8 spells; where the path is not valid UTF-8, each
//          stretch of bytes that is not (as much of a sequence as is
//          there, or one byte) stands as one U+FFFD and "path_bytes" holds
//          the path's exact bytes in base64.
//   Paths0 each full path alone, ended by a NUL byte, for xargs -0.
//
// Names are bytes: outside Json every byte of a name is written as it is,
// valid UTF-8 or not. The full path is the root, the Folder cell and the
// caption with one separator where the root and the cell meet
// (listops::FullPath). A Row that lacks cells has empty fields for them.

#include "scan/LocalClock.h"
#include "scan/Rows.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace listops {

enum class ListFormat { Tsv, Csv, Json, Paths0 };

// One Row as its line shows it.
struct ListedRow {
    std::string_view name;       // the caption
    std::string_view folder;     // the Folder cell as shown
    std::string_view folderText; // the folder below the root in full, for the path
    int cells = 4;               // as scan::Row::cells: 1 the Folder cell, 2 to 4 the dates
    scan::CellText dates[3];     // Date Created, Modified, Accessed as shown
    std::optional<scan::ExactDate> exact[3];
};

// Row i of the store, which must stay as it is while the result is used;
// its dates to the second only where withExact asks for them.
ListedRow ListedRowOf(const scan::RowStore& rows, std::size_t i, bool withExact = true);

// Writes lines of one format. Keeps what it learns of the time zone, so one
// writer serves many lines; one writer per thread.
class ListWriter {
public:
    // Paths begin with root, the root folder as the list was walked from
    // (ending with its separator), or the same made absolute.
    ListWriter(ListFormat format, std::string root);

    ListFormat Format() const { return format_; }
    // Appends the header line: the column names (none for Json and Paths0).
    void Header(std::string& out) const;
    // Appends the Row's line.
    void Line(const ListedRow& row, std::string& out);
    void Line(const scan::RowStore& rows, std::size_t i, std::string& out);

    // The ISO 8601 text of a date to the second with its offset, as the
    // lines write it; at most 32 bytes to out, and how many were written.
    std::size_t IsoDate(const scan::ExactDate& date, char* out);

private:
    void Separated(const ListedRow& row, char separator, bool iso, std::string& out);
    void Json(const ListedRow& row, std::string& out);

    ListFormat format_;
    std::string root_;
    std::shared_ptr<const scan::LocalClock> clock_;
    std::string path_; // the Row's path, made anew for each line
};

} // namespace listops
