/*
 * Carries out one listing, from the parsed options to the exit status. RunList prepares the walk's
 * setup and the filter, writes the header and then takes one of two ways: SortedList gathers the
 * whole walk before it narrows, orders and writes, while WalkOrderList hands the walk a sink that
 * writes as Rows arrive. Both hold back a walk's error until the Rows found before it are written
 * and flushed. A WriteFailed passes through either way to RunList, which reports it.
 */
#include "cli/ListCommand.h"

#include "cli/Lines.h"
#include "cli/Output.h"
#include "cli/StreamedList.h"
#include "cli/Narrowing.h"
#include "listops/RowSort.h"
#include "scan/Errors.h"
#include "scan/LocaleFormats.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <iostream>
#include <unistd.h>

namespace cli {

namespace {

class StoreSink : public scan::RowSink {
public:
    void Deliver(scan::RowBatch&& batch) override { rows.Append(std::move(batch)); }
    scan::RowStore rows;
};

void Report(const std::string& message)
{
    std::cerr << "kestrova-list: " << scan::ReportText(message) << std::endl;
}

// Walks into the store, then orders the kept Rows as the window would: by
// the column asked for, or as they were met when the walk failed.
int SortedList(const ListOptions& options, const Walker& walk, const WalkSetup& setup, const listops::RowFilter& filter,
               Output& out)
{
    StoreSink sink;
    std::optional<std::string> failure;
    try {
        walk(setup, sink);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::vector<uint32_t> order = RowsLetThrough(sink.rows, filter);
    std::optional<std::string> sortFailure;
    // After a failed walk the order stays as the store has it, and reverse is not applied either.
    if (!failure) {
        listops::SortResult sorted = listops::SortOrder(sink.rows, order, options.sortColumn, setup.separators);
        order = std::move(sorted.order);
        // A sort's error does not stop the writing: the order it returned is still written, and
        // the error is reported afterwards.
        sortFailure = std::move(sorted.firstError);
        if (options.reverse)
            std::reverse(order.begin(), order.end());
    }
    WriteLines(sink.rows, order, options.format, setup.root.text, out);
    out.Flush();
    if (failure || sortFailure) {
        Report(failure ? *failure : *sortFailure);
        return 1;
    }
    return 0;
}

// The filter is taken by value because the list keeps it for the length of the walk. Finish must
// run after the walk even when that failed, and before the flush.
int WalkOrderList(const ListOptions& options, const Walker& walk, const WalkSetup& setup, listops::RowFilter filter,
                  Output& out)
{
    StreamedList list(options.format, setup.root.text, std::move(filter), out);
    std::optional<std::string> failure;
    try {
        walk(setup, list);
    } catch (const WritingFailed&) {
        // Finish raises what stopped the writing.
    } catch (const std::exception& e) {
        failure = e.what();
    }
    list.Finish();
    out.Flush();
    if (failure) {
        Report(*failure);
        return 1;
    }
    return 0;
}

} // namespace

int RunList(const ListOptions& options, const Walker& walk)
{
    WalkSetup setup;
    char cwd[PATH_MAX];
    setup.root = roots::ParseRoot(options.folder, 0, getcwd(cwd, sizeof cwd));
    setup.root.EndWithSeparator();
    // The option's presence turns the gate on, not its text: an empty TEXT still passes true.
    setup.gate = scan::IgnoreGate(options.ignore.has_value(), options.ignore.value_or(std::string()));
    setup.separators = scan::ReadLocaleSeparators();
    setup.user = options.user;
    if (options.walkOrder) {
        // The first file shows at once; batches go out small and young.
        setup.limits.maxRows = 256;
        setup.limits.maxAge = std::chrono::milliseconds(5);
    }
    // The time is taken once, before the walk, so a long walk does not shift the limit for files
    // met late.
    listops::RowFilter filter = FilterFor(options.filter, options.changedWithin, options.sortColumn,
                                          int64_t(std::time(nullptr)), setup.separators);

    Output out(STDOUT_FILENO);
    // A reader gone ends the run at once, also while nothing is written.
    ReaderWatch watch(STDOUT_FILENO);
    try {
        std::string header;
        listops::ListWriter(options.format, setup.root.text).Header(header);
        if (options.header)
            out.Write(header);
        // Only the way chosen is evaluated, so moving the filter into the one leaves it whole for
        // the other.
        return options.walkOrder ? WalkOrderList(options, walk, setup, std::move(filter), out)
                                 : SortedList(options, walk, setup, filter, out);
    } catch (const WriteFailed& e) {
        Report(std::string("write error: ") + e.what());
        return 1;
    }
}

} // namespace cli
