#include "cli/ListCommand.h"

#include "cli/Lines.h"
#include "cli/Output.h"
#include "cli/StreamedList.h"
#include "listops/KeyPlacement.h"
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

// The stored Rows filter keeps, in the store's order, found on every core.
std::vector<uint32_t> Kept(const scan::RowStore& rows, const cli::RowNarrowing& filter)
{
    const int parts = listops::PartsFor(rows.size());
    std::vector<std::vector<uint32_t>> kept(static_cast<std::size_t>(parts));
    listops::InParts(rows.size(), parts, [&](int part, std::size_t from, std::size_t to) {
        cli::RowNarrowing mine = filter;
        std::vector<uint32_t>& out = kept[std::size_t(part)];
        out.reserve(mine.KeepsAll() ? to - from : 0);
        for (std::size_t i = from; i < to; ++i)
            if (mine.Keeps(rows, i))
                out.push_back(uint32_t(i));
    });
    std::vector<uint32_t> all = std::move(kept.front());
    for (std::size_t p = 1; p < kept.size(); ++p)
        all.insert(all.end(), kept[p].begin(), kept[p].end());
    return all;
}

// Walks into the store, then orders the kept Rows as the window would: by
// the column asked for, or as they were met when the walk failed.
int SortedList(const ListOptions& options, const Walker& walk, const WalkSetup& setup, const cli::RowNarrowing& filter,
               Output& out)
{
    StoreSink sink;
    std::optional<std::string> failure;
    try {
        walk(setup, sink);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::vector<uint32_t> order = Kept(sink.rows, filter);
    std::optional<std::string> sortFailure;
    if (!failure) {
        listops::SortResult sorted = listops::SortOrder(sink.rows, order, options.sortColumn, setup.separators);
        order = std::move(sorted.order);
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

int WalkOrderList(const ListOptions& options, const Walker& walk, const WalkSetup& setup, cli::RowNarrowing filter,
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
    setup.gate = scan::IgnoreGate(options.ignore.has_value(), options.ignore.value_or(std::string()));
    setup.separators = scan::ReadLocaleSeparators();
    setup.user = options.user;
    if (options.walkOrder) {
        // The first file shows at once; batches go out small and young.
        setup.limits.maxRows = 256;
        setup.limits.maxAge = std::chrono::milliseconds(5);
    }
    std::optional<int64_t> since;
    if (options.changedWithin)
        since = int64_t(std::time(nullptr)) - *options.changedWithin;
    cli::RowNarrowing filter(options.filter, since, cli::ChangedDateColumn(options.sortColumn));

    Output out(STDOUT_FILENO);
    // A reader gone ends the run at once, also while nothing is written.
    ReaderWatch watch(STDOUT_FILENO);
    try {
        std::string header;
        listops::ListWriter(options.format, setup.root.text).Header(header);
        if (options.header)
            out.Write(header);
        return options.walkOrder ? WalkOrderList(options, walk, setup, std::move(filter), out)
                                 : SortedList(options, walk, setup, filter, out);
    } catch (const WriteFailed& e) {
        Report(std::string("write error: ") + e.what());
        return 1;
    }
}

} // namespace cli
