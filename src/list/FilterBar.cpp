#include "list/FilterBar.h"

#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "scan/Stopped.h"
#include "window/AnchorLayout.h"
#include "window/WindowCommands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <ctime>
#include <memory>

namespace list {

const int64_t FilterBar::kChoiceSeconds[6] = {0, 3600, 86400, 7 * 86400, 30 * 86400, 365 * 86400};

FilterBar::FilterBar(const Parts& parts, FileListModel& model, FileListView& view, window::WindowCommands& commands,
                     window::AnchorLayout& layout, QObject* parent)
    : QObject(parent), parts_(parts), model_(model), view_(view), commands_(commands), layout_(layout)
{
    column_ = [] { return 3; };
    separators_ = [] { return scan::DateSeparators{}; };
    now_ = [] { return int64_t(std::time(nullptr)); };
    connect(parts_.text, &QLineEdit::textChanged, this, &FilterBar::AskToNarrow);
    connect(parts_.changed, &QComboBox::currentIndexChanged, this, &FilterBar::AskToNarrow);
    if (parts_.close)
        connect(parts_.close, &QAbstractButton::clicked, this, &FilterBar::AskToClose);
    // The count follows the list: narrowed, Rows shown as a walk finds them,
    // followed changes, a new order, an emptied list.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&model_, signal, this, &FilterBar::ShowCount);
    connect(&model_, &QAbstractItemModel::layoutChanged, this, &FilterBar::ShowCount);
    connect(&model_, &QAbstractItemModel::modelReset, this, &FilterBar::ShowCount);
}

void FilterBar::SetOrder(std::function<int()> column, std::function<scan::DateSeparators()> separators)
{
    column_ = std::move(column);
    separators_ = std::move(separators);
}

bool FilterBar::IsOpen() const
{
    return !parts_.bar->isHidden();
}

void FilterBar::Open()
{
    if (!IsOpen()) {
        // The list gives up the bar's height and a gap above it.
        constexpr int kGap = 4;
        const QRect list = view_.geometry();
        layout_.Inset(&view_, list.y() + list.height() - parts_.bar->geometry().y() + kGap);
        ShowChangedLabel();
        parts_.bar->show();
        ShowCount();
    }
    parts_.text->setFocus(Qt::ShortcutFocusReason);
    parts_.text->selectAll();
}

void FilterBar::Close()
{
    stop_.request_stop();
    {
        // Emptied quietly: one narrowing for both fields, now.
        const QSignalBlocker text(parts_.text), changed(parts_.changed);
        parts_.text->clear();
        parts_.changed->setCurrentIndex(0);
    }
    const bool hadFocus = parts_.bar->isAncestorOf(QApplication::focusWidget());
    parts_.bar->hide();
    layout_.Inset(&view_, 0);
    Narrow();
    if (hadFocus || !QApplication::focusWidget())
        view_.setFocus(Qt::OtherFocusReason);
}

void FilterBar::AskToClose()
{
    stop_.request_stop();
    commands_.Request(window::WindowCommands::Kind::Other, [this] { Close(); });
}

void FilterBar::SortChanged()
{
    if (FromFields() != model_.Filter())
        AskToNarrow();
    ShowChangedLabel();
}

void FilterBar::AskToNarrow()
{
    // The work for an earlier keystroke is of no use now.
    stop_.request_stop();
    commands_.Request(window::WindowCommands::Kind::Other, [this] { Narrow(); });
}

listops::RowFilter FilterBar::FromFields() const
{
    if (!IsOpen())
        return {};
    const int choice = parts_.changed->currentIndex();
    const int64_t seconds = choice > 0 && choice < 6 ? kChoiceSeconds[choice] : 0;
    const int column = seconds ? listops::ChangedDateColumn(column_()) : 0;
    // The same minute while the clock stays in it, so that a keystroke that
    // adds to the text narrows what is shown rather than starting afresh.
    const int64_t since = seconds ? listops::SinceMinutes(now_(), seconds) : 0;
    return listops::RowFilter::Of(QFile::encodeName(parts_.text->text()).toStdString(), column, since, separators_());
}

void FilterBar::Narrow()
{
    listops::RowFilter filter = FromFields();
    if (filter == model_.Filter()) {
        emit narrowed();
        return;
    }
    // Letting every Row through again takes no looking at them.
    if (filter.Open() || model_.ListedCount() < std::size_t(besideFrom_)) {
        view_.KeepRowsInView([&] { model_.SetFilter(std::move(filter)); });
        emit narrowed();
        return;
    }
    // Worked out beside the window, which paints and takes keys meanwhile;
    // put in place only over the Rows it was worked out for.
    stop_ = std::stop_source();
    auto result = std::make_shared<FileListModel::Filtering>();
    commands_.RunBeside(
        [this, result, filter = std::move(filter), stop = stop_.get_token()] {
            try {
                *result = model_.Filtered(filter, stop);
            } catch (const scan::Stopped&) {
                // A newer keystroke has asked again.
            }
        },
        [this, result] {
            if (!result->made)
                return;
            view_.KeepRowsInView([&] { model_.ApplyFilter(std::move(*result)); });
            emit narrowed();
        });
}

void FilterBar::ShowChangedLabel()
{
    static const char* const kWithin[] = {"", "", "Created within:", "Modified within:", "Accessed within:"};
    const QString text = QString::fromLatin1(kWithin[listops::ChangedDateColumn(column_())]);
    parts_.changedLabel->setText(text);
    parts_.changed->setAccessibleName(text.chopped(1));
}

void FilterBar::ShowCount()
{
    if (!IsOpen())
        return;
    const QLocale numbers;
    const std::size_t listed = model_.ListedCount();
    parts_.count->setText(QStringLiteral("%1 of %2 %3")
                              .arg(numbers.toString(qulonglong(model_.rowCount())),
                                   numbers.toString(qulonglong(listed)),
                                   listed == 1 ? QStringLiteral("file") : QStringLiteral("files")));
}

} // namespace list
