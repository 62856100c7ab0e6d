/*
 * Compares what ListWriter produces, as whole strings, with expected text. Build passes made-up
 * files through the real RowBuilder into a CollectingSink, and Lines writes the header and one
 * line per Row from the sink's store. The first test puts one set of Rows through four formats;
 * the second checks IsoDate by itself in several time zones. The dates are local, so a ZoneScope
 * has to be in force before Build is called and stay until the output is written.
 */
#include "support/TempTree.h"
#include "support/ZoneScope.h"

#include "listops/ListFormats.h"
#include "scan/RowBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using listops::ListFormat;
using listops::ListWriter;
using namespace testing_support;
using namespace std::string_literals;

namespace {

// folder is the full path with its closing slash, since Build joins it to name as it stands. Times
// left unset in times count as not read.
struct File {
    std::string folder, name;
    scan::FileTimes times;
};

// sec counts from the start of 1970 in UTC and is negative for earlier dates.
scan::FileTime At(int64_t sec)
{
    return {true, sec, 0};
}

// The Rows the real builder makes of these files below /r/.
void Build(const std::vector<File>& files, CollectingSink& sink)
{
    FakeShell shell;
    scan::RowBuilder builder("/r/", '/', shell, scan::DateSeparators{'.', ':'}, sink);
    for (const File& f : files)
        builder.AddFileRow(f.folder, f.name, {}, f.times, true, f.folder + f.name);
    // Hands over the Rows the builder still holds, so that the sink has them when Build returns.
    builder.Flush();
}

// The root given here begins the written paths: with "./" the Row in folder /sub/ comes out as
// ./sub/a,b.txt, although it was built below /r/.
std::string Lines(ListFormat format, const scan::RowStore& rows, const std::string& root = "/r/")
{
    ListWriter writer(format, root);
    std::string out;
    // Called for each format alike; Paths0 adds nothing here, as its output begins with the first
    // path.
    writer.Header(out);
    for (std::size_t i = 0; i < rows.size(); ++i)
        writer.Line(rows, i, out);
    return out;
}

} // namespace

// Each format's lines, byte for byte, for names that need quoting,
// escaping or that are not UTF-8, and for dates in both passes through the
// hour the clocks go back over, a date not read, and a Row that lacks cells.
TEST(ListFormats, EachFormatWritesTheRowsAsItSays)
{
    const ZoneScope zone("Europe/Berlin");
    // The two times lie 3602 seconds apart but read 02:30:05 and 02:30:07. Their date cells are
    // therefore the same text, and only the ISO offsets, +02:00 and +01:00, tell them apart. The
    // access time stays unset.
    scan::FileTimes fold;
    fold.created = At(1698539405);  // 2023-10-29 02:30:05 CEST, the first pass
    fold.modified = At(1698543007); // 02:30:07 CET, the second
    scan::FileTimes plain;
    plain.created = plain.modified = plain.accessed = At(1711846800); // 2024-03-31 03:00:00 CEST
    CollectingSink sink;
    // Each name brings its own difficulty: a comma; a quote, tab and line break; bytes that never
    // occur in UTF-8; sequences cut short after two bytes; and valid multi-byte characters with a
    // backslash.
    Build({{"/r/sub/", "a,b.txt", fold},
           {"/r/", "q\"t\tn\n.txt", plain},
           {"/r/", "\xff\xfe.bin", plain},
           {"/r/", "cut\xe2\x82 \xf0\x9f", plain},
           {"/r/sub/", "\xc3\xa9\xf0\x9f\x98\x80 x\\y", plain}},
          sink);
    // Added as a batch of its own, with its own separators: its one date cell shows slashes where
    // the built Rows show dots.
    sink.store.Append(IncompleteRow("short", 2, "/r/"));
    const scan::RowStore& rows = sink.store;

    // A comma needs no quotes here, but a quote, tab or line break does, and inner quotes are
    // doubled. The unread access time shows as 30.12.1899 00:00, whereas cells the short Row lacks
    // stay empty.
    EXPECT_EQ(Lines(ListFormat::Tsv, rows),
              "File Name\tFolder\tDate Created\tDate Modified\tDate Accessed\tPath\n"
              "a,b.txt\t/sub/\t29.10.2023 02:30\t29.10.2023 02:30\t30.12.1899 00:00\t/r/sub/a,b.txt\n"
              "\"q\"\"t\tn\n.txt\"\t/\t31.03.2024 03:00\t31.03.2024 03:00\t31.03.2024 03:00\t\"/r/q\"\"t\tn\n.txt\"\n"
              "\xff\xfe.bin\t/\t31.03.2024 03:00\t31.03.2024 03:00\t31.03.2024 03:00\t/r/\xff\xfe.bin\n"
              "cut\xe2\x82 \xf0\x9f\t/\t31.03.2024 03:00\t31.03.2024 03:00\t31.03.2024 03:00\t/r/cut\xe2\x82 \xf0\x9f\n"
              "\xc3\xa9\xf0\x9f\x98\x80 x\\y\t/sub/\t31.03.2024 03:00\t31.03.2024 03:00\t31.03.2024 03:00\t"
              "/r/sub/\xc3\xa9\xf0\x9f\x98\x80 x\\y\n"
              "short\t/\t30/12/1899 00:00\t\t\t/r/short\n");
    // Lines end in CR LF, but the line break inside a name stays a bare LF. The unread access time
    // keeps its 30.12.1899 cell and leaves the ISO column empty.
    EXPECT_EQ(Lines(ListFormat::Csv, rows),
              "File Name,Folder,Date Created,Date Modified,Date Accessed,Date Created (ISO 8601),"
              "Date Modified (ISO 8601),Date Accessed (ISO 8601),Path\r\n"
              "\"a,b.txt\",/sub/,29.10.2023 02:30,29.10.2023 02:30,30.12.1899 00:00,2023-10-29T02:30:05+02:00,"
              "2023-10-29T02:30:07+01:00,,\"/r/sub/a,b.txt\"\r\n"
              "\"q\"\"t\tn\n.txt\",/,31.03.2024 03:00,31.03.2024 03:00,31.03.2024 03:00,2024-03-31T03:00:00+02:00,"
              "2024-03-31T03:00:00+02:00,2024-03-31T03:00:00+02:00,\"/r/q\"\"t\tn\n.txt\"\r\n"
              "\xff\xfe.bin,/,31.03.2024 03:00,31.03.2024 03:00,31.03.2024 03:00,2024-03-31T03:00:00+02:00,"
              "2024-03-31T03:00:00+02:00,2024-03-31T03:00:00+02:00,/r/\xff\xfe.bin\r\n"
              "cut\xe2\x82 \xf0\x9f,/,31.03.2024 03:00,31.03.2024 03:00,31.03.2024 03:00,2024-03-31T03:00:00+02:00,"
              "2024-03-31T03:00:00+02:00,2024-03-31T03:00:00+02:00,/r/cut\xe2\x82 \xf0\x9f\r\n"
              "\xc3\xa9\xf0\x9f\x98\x80 x\\y,/sub/,31.03.2024 03:00,31.03.2024 03:00,31.03.2024 03:00,"
              "2024-03-31T03:00:00+02:00,2024-03-31T03:00:00+02:00,2024-03-31T03:00:00+02:00,"
              "/r/sub/\xc3\xa9\xf0\x9f\x98\x80 x\\y\r\n"
              "short,/,30/12/1899 00:00,,,,,,/r/short\r\n");
    EXPECT_EQ(Lines(ListFormat::Json, rows),
              "{\"name\":\"a,b.txt\",\"folder\":\"/sub/\",\"created\":\"2023-10-29T02:30:05+02:00\","
              "\"modified\":\"2023-10-29T02:30:07+01:00\",\"accessed\":null,\"path\":\"/r/sub/a,b.txt\"}\n"
              "{\"name\":\"q\\\"t\\tn\\n.txt\",\"folder\":\"/\",\"created\":\"2024-03-31T03:00:00+02:00\","
              "\"modified\":\"2024-03-31T03:00:00+02:00\",\"accessed\":\"2024-03-31T03:00:00+02:00\","
              "\"path\":\"/r/q\\\"t\\tn\\n.txt\"}\n"
              "{\"name\":\"\\ufffd\\ufffd.bin\",\"folder\":\"/\",\"created\":\"2024-03-31T03:00:00+02:00\","
              "\"modified\":\"2024-03-31T03:00:00+02:00\",\"accessed\":\"2024-03-31T03:00:00+02:00\","
              "\"path\":\"/r/\\ufffd\\ufffd.bin\",\"path_bytes\":\"L3Iv//4uYmlu\"}\n"
              "{\"name\":\"cut\\ufffd \\ufffd\",\"folder\":\"/\",\"created\":\"2024-03-31T03:00:00+02:00\","
              "\"modified\":\"2024-03-31T03:00:00+02:00\",\"accessed\":\"2024-03-31T03:00:00+02:00\","
              "\"path\":\"/r/cut\\ufffd \\ufffd\",\"path_bytes\":\"L3IvY3V04oIg8J8=\"}\n"
              "{\"name\":\"\\u00e9\\ud83d\\ude00 x\\\\y\",\"folder\":\"/sub/\",\"created\":\"2024-03-31T03:00:00+02:00\","
              "\"modified\":\"2024-03-31T03:00:00+02:00\",\"accessed\":\"2024-03-31T03:00:00+02:00\","
              "\"path\":\"/r/sub/\\u00e9\\ud83d\\ude00 x\\\\y\"}\n"
              "{\"name\":\"short\",\"folder\":\"/\",\"created\":null,\"modified\":null,\"accessed\":null,"
              "\"path\":\"/r/short\"}\n");
    // The s suffix makes a std::string of the full length; a plain literal would end at the first
    // NUL. Names go out unquoted, each path closed by a NUL, the last one too.
    EXPECT_EQ(Lines(ListFormat::Paths0, rows, "./"),
              "./sub/a,b.txt\0./q\"t\tn\n.txt\0./\xff\xfe.bin\0./cut\xe2\x82 \xf0\x9f\0./sub/\xc3\xa9\xf0\x9f\x98\x80 x\\y\0./short\0"s);
}

// ISO 8601 to the second with the offset then in force, whatever the
// offset: local mean time's seconds, west of UTC, half hours, a date after
// the year 8166 (whose minute the Row keeps in 33 bits) and before 1900.
TEST(ListFormats, IsoDatesCarryTheOffsetOfTheirInstant)
{
    struct Case {
        const char* zone;
        // The instant in UTC seconds. 1711846800 is 01:00 UTC on 31 March, so at -02:30 it is
        // still 22:30 on 30 March.
        int64_t sec;
        const char* iso;
    } cases[] = {
        {"Europe/Amsterdam", -2195899200, "1900-06-01T12:19:32+00:19:32"},
        {"America/St_Johns", 1711846800, "2024-03-30T22:30:00-02:30"},
        {"Asia/Kolkata", 0, "1970-01-01T05:30:00+05:30"},
        {"UTC", 253402300799, "9999-12-31T23:59:59+00:00"},
        {"UTC", -11644473600, "1601-01-01T00:00:00+00:00"},
        {"UTC", 1, "1970-01-01T00:00:01+00:00"},
    };
    for (const Case& c : cases) {
        const ZoneScope zone(c.zone);
        scan::FileTimes t;
        t.created = t.modified = t.accessed = At(c.sec);
        CollectingSink sink;
        Build({{"/r/", "f", t}}, sink);
        // The three times are equal, so it does not matter which date column is asked for.
        const std::optional<scan::ExactDate> exact = sink.store.Exact(0, 3);
        ASSERT_TRUE(exact) << c.zone;
        ListWriter writer(ListFormat::Csv, "/r/");
        char text[32];
        // IsoDate's return value marks where the text ends, so the buffer needs no closing NUL.
        // The longest text here, with seconds in its offset, takes 28 of the 32 bytes.
        EXPECT_EQ(std::string(text, writer.IsoDate(*exact, text)), c.iso) << c.zone;
    }
}
