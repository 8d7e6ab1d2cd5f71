// The real window, headless, resolving against the stand-in of the service over HTTPS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "ServiceStandIn.h"
#include "WindowTestSupport.h"
#include "vintrel/app/ChineseQtTexts.h"
#include "vintrel/app/CjkFont.h"
#include "vintrel/app/MainWindow.h"
#include "vintrel/shell/SharedAddress.h"

namespace vintrel {

// Whether the program's start-up found Qt's Chinese texts (qt6-translations-l10n).
bool chinese_qt_texts_loaded = false;

namespace {

// Each test gets a fresh server and a fresh window. stand_in is declared before window, so it is
// built first, its origin is ready for the window's constructor, and it outlives the window.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() : window(Text(stand_in.origin())) { window.show_centred(); }

    // findChild searches all descendants by object name and type and returns null when none
    // matches; only LooksAsDesigned asserts before using the result.
    template <typename T>
    T* control(const char* name) {
        return window.findChild<T*>(QString::fromUtf8(name));
    }

    // Presses the button with `address` in the box and waits for the resolution to end.
    void press_with(const QString& address) {
        // The box is set before the click, so the press captures exactly this string; the helper
        // ends only after wait_for_resolution reports the resolution over.
        control<QLineEdit>("编辑框1")->setText(address);
        QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
        ASSERT_TRUE(wait_for_resolution(window));
    }

    QString output() { return control<QPlainTextEdit>("编辑框2")->toPlainText(); }

    ServiceStandIn stand_in;
    MainWindow window;
};

TEST_F(MainWindowTest, LooksAsDesigned) {
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Vintrel(vintrel)解析工具"));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.size(), QSize(494, 256));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    const QRect screen = window.screen()->geometry();
    const QRect frame = window.frameGeometry();
    // Centring uses whole-pixel halves of the spare space: a 510-pixel frame on a 1920-pixel
    // screen sits at x = (1920 - 510) / 2 = 705.
    EXPECT_EQ(frame.x(), (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.y(), (screen.height() - frame.height()) / 2);

    struct Row {
        const char* name;
        QRect geometry;
    };
    // The output box and the button both end at x = 500, past the 494-pixel client width, and the
    // button is 32 high against the boxes' 30. The status bar fills y 236 to 256, the bottom of
    // the 256-pixel window.
    const Row rows[] = {{"状态条1", {0, 236, 494, 20}},
                        {"编辑框3", {0, 0, 100, 30}},
                        {"编辑框2", {0, 30, 500, 200}},
                        {"编辑框1", {100, 0, 300, 30}},
                        {"按钮1", {400, 0, 100, 32}}};
    const QObjectList children = window.children();
    int order = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* widget = control<QWidget>(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), row.geometry);
        // The window holds its controls in this order.
        const auto index = children.indexOf(widget);
        // indexOf gives -1 for a control that is not a direct child of the window, which fails
        // even the first row, since order starts at 0.
        EXPECT_GE(index, order);
        order = static_cast<int>(index);
    }

    EXPECT_EQ(control<QLineEdit>("编辑框3")->text(), QString::fromUtf8("网盘地址："));
    EXPECT_EQ(control<QPushButton>("按钮1")->text(), QString::fromUtf8("解析链接"));
    EXPECT_TRUE(control<QPushButton>("按钮1")->font().underline());
    EXPECT_TRUE(control<QPlainTextEdit>("编辑框2")->isReadOnly());
    EXPECT_TRUE(control<QPlainTextEdit>("编辑框2")->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    EXPECT_TRUE(control<QLineEdit>("编辑框1")->text().isEmpty());

    QStringList parts;
    // findChildren is recursive and contains ignores order, so these two texts may sit in any
    // labels of the bar.
    for (QLabel* part : control<QStatusBar>("状态条1")->findChildren<QLabel*>()) {
        parts << part->text();
    }
    EXPECT_TRUE(parts.contains(QString::fromUtf8("最后更新时间:2018年8月4日")));
    EXPECT_TRUE(parts.contains(QString::fromUtf8("[Dravik牌]小工具")));
}

TEST_F(MainWindowTest, PressingTheButtonShowsTheDirectAddress) {
    press_with(QString::fromStdString(stand_in.share_address()));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
    // The press makes the resolver's four exchanges (their exact lines are the resolver
    // tests' business).
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample");
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
    EXPECT_EQ(sent[2].target, "/ajaxm.php");
    EXPECT_EQ(sent[2].body, ServiceStandIn::expected_form());
    EXPECT_TRUE(sent[3].target.starts_with("/file/"));

    // The output can be selected and copied, not edited.
    auto* box = control<QPlainTextEdit>("编辑框2");
    box->selectAll();
    EXPECT_EQ(box->textCursor().selectedText(), QString::fromStdString(stand_in.direct_address()));
    QTest::keyClicks(box, "typed");
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
}

TEST_F(MainWindowTest, AnEmptyBoxShowsTheFailureMessageAndKeepsTheOutput) {
    // A first good press fills the output, so the later check can show that the failure kept it.
    press_with(QString::fromStdString(stand_in.share_address()));
    const QString before = output();
    ASSERT_FALSE(before.isEmpty());
    stand_in.server().clear_requests();

    // Its seen and closed fields report the message box that appeared and how many boxes were
    // closed, so the press ends without a user.
    const MessageBoxCloser closer;
    press_with(QString());

    ASSERT_TRUE(closer.seen.has_value());
    const SeenMessage& seen = *closer.seen;
    EXPECT_EQ(closer.closed, 1);
    EXPECT_EQ(seen.caption, QString::fromUtf8("信息："));
    EXPECT_EQ(seen.text, QString::fromUtf8("解析失败"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, 1);
    // Modal to the whole application and owned by no window, so it blocks every window of the
    // program.
    EXPECT_TRUE(seen.application_modal);
    EXPECT_FALSE(seen.has_owner);
    EXPECT_EQ(seen.button_text, QString::fromUtf8("确定"));
    EXPECT_FALSE(seen.button_has_icon);
    // Wide enough for a window manager to show the caption beside four caption buttons, each
    // as wide as a title bar is high.
    const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
    // The title bar height is the larger of the style's metric and the title font's height: with a
    // 36-pixel caption and a 24-pixel bar, the box must be at least 36 + 4 × 24 = 132 wide.
    const int title_bar_height = std::max(
        QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight), title_font.height());
    EXPECT_GE(seen.width,
              title_font.horizontalAdvance(QString::fromUtf8("信息：")) + 4 * title_bar_height);
    EXPECT_EQ(output(), before);
    // An empty box sends no request and leaves shared_address empty, so the press stopped before
    // the network.
    EXPECT_EQ(stand_in.server().request_count(), 0u);
    EXPECT_TRUE(shared_address.empty());
}

TEST_F(MainWindowTest, TheAddressIsTakenAsTypedAndEachPressReplacesIt) {
    const MessageBoxCloser closer;
    // Neither address resolves, so each press shows one message; the count reaching 2 shows that
    // the second press ran.
    press_with(QString::fromUtf8("  https://127.0.0.1:1/中文 "));
    EXPECT_EQ(closer.closed, 1);
    // The surrounding spaces are kept: the box's text is copied without trimming.
    EXPECT_EQ(shared_address, Text("  https://127.0.0.1:1/\xD6\xD0\xCE\xC4 "));

    press_with(QString::fromUtf8("https://127.0.0.1:1/"));
    EXPECT_EQ(closer.closed, 2);
    EXPECT_EQ(shared_address, Text("https://127.0.0.1:1/"));
}

TEST_F(MainWindowTest, AFourthResponseWithoutLocationEmptiesTheBox) {
    press_with(QString::fromStdString(stand_in.share_address()));
    ASSERT_FALSE(output().isEmpty());
    // Unlike the empty-box failure, a fourth reply without Location clears the output instead of
    // keeping it.
    stand_in.set_mode(ServiceStandIn::Mode::no_location);
    press_with(QString::fromStdString(stand_in.share_address()));
    EXPECT_TRUE(output().isEmpty());
    stand_in.set_mode(ServiceStandIn::Mode::normal);
    press_with(QString::fromStdString(stand_in.share_address()));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
}

TEST_F(MainWindowTest, StatusBarPartsEndAtTheirDesignedEdges) {
    auto* bar = control<QStatusBar>("状态条1");
    // Only direct child labels, in child order, so parts[i] lines up with rows[i].
    const QList<QLabel*> parts = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(parts.size(), 3);
    struct Row {
        const char* text;
        int left;
        int right;  // exclusive: left + width
    };
    const Row rows[] = {
        {"最后更新时间:2018年8月4日", 0, 300}, {"[Dravik牌]小工具", 300, 390}, {nullptr, 390, 510}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const Row& row = rows[i];
        QLabel* part = parts[i];
        EXPECT_EQ(part->geometry(), QRect(row.left, 0, row.right - row.left, 20));
        EXPECT_TRUE(part->isVisible());
        EXPECT_EQ(part->frameShadow(), QFrame::Sunken);
        if (row.text) {
            EXPECT_EQ(part->text(), QString::fromUtf8(row.text));
            // The whole text shows inside the part's border.
            EXPECT_LE(part->fontMetrics().horizontalAdvance(part->text()),
                      part->contentsRect().width());
        }
    }
    // The third part reaches past the window and is cut off by it.
    EXPECT_FALSE(parts[2]->text().isEmpty());
    EXPECT_EQ(bar->geometry().right() + 1, 494);
    // Only 494 - 390 = 104 of the third part's 120 pixels are visible.
    EXPECT_EQ(parts[2]->visibleRegion().boundingRect().width(), 494 - 390);
}

TEST_F(MainWindowTest, TheAddressBoxHasTheFocusAndTabGoesRoundTheControls) {
    // Waits for activation first, since focusWidget reflects the focus of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), control<QWidget>("编辑框1"));

    // Tab goes from the address box to the button, the output and the label, then back; Shift+Tab
    // walks the same ring in reverse.
    const char* forward[] = {"按钮1", "编辑框2", "编辑框3", "编辑框1"};
    for (const char* name : forward) {
        SCOPED_TRACE(name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(name));
    }
    const char* backward[] = {"编辑框3", "编辑框2", "按钮1", "编辑框1"};
    for (const char* name : backward) {
        SCOPED_TRACE(name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(name));
    }
}

TEST_F(MainWindowTest, PastedTextEndsAtItsFirstLineBreak) {
    struct Row {
        const char* reason;
        QString before;  // the box's text, the caret at `caret`
        int caret;
        QString pasted;
        QString after;
    };
    const QString link = QString::fromStdString(stand_in.share_address());
    // Each row pastes into a box already holding before, with the caret at caret; only the text up
    // to the first line break of any kind is inserted.
    const std::vector<Row> rows = {
        {"copied from a terminal", "", 0, link + "\n", link},
        {"copied from a Windows program", "", 0, link + "\r\n", link},
        {"a carriage return alone", "", 0, link + "\r", link},
        {"spaces stay", "", 0, "  " + link + " \n", "  " + link + " "},
        {"only the first line", "", 0, link + "\nsecond line\n", link},
        {"text after the caret stays", "ab", 1, "X\nY", "aXb"},
        {"a leading break pastes nothing", "ab", 2, "\nY", "ab"},
        {"a Unicode paragraph separator", "", 0, link + QChar(QChar::ParagraphSeparator), link},
    };
    auto* box = control<QLineEdit>("编辑框1");
    // For example, ab with the caret at 1 and X, newline, Y pasted gives aXb: X goes in at the
    // caret, Y is dropped and b stays after it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        box->setText(row.before);
        box->setCursorPosition(row.caret);
        QGuiApplication::clipboard()->setText(row.pasted);
        QTest::keySequence(box, QKeySequence::Paste);
        EXPECT_EQ(box->text(), row.after);
    }

    // The press takes the address without the line break.
    box->setText(QString());
    // A Windows line ending pasted ahead of a press must not reach the resolver: no message
    // appears, and the direct address shows.
    QGuiApplication::clipboard()->setText(link + "\r\n");
    box->paste();
    const MessageBoxCloser closer;
    QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_resolution(window));
    EXPECT_FALSE(closer.seen.has_value());
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));

    // The label box is a single-line box too.
    auto* label = control<QLineEdit>("编辑框3");
    label->setText(QString::fromUtf8("网盘\n地址"));
    // setText is cut at the break too, so the limit lies in the box and not only in paste
    // handling.
    EXPECT_EQ(label->text(), QString::fromUtf8("网盘"));
}

// A box's selection shows only while the box has the focus, and stays for when it has it again.
TEST_F(MainWindowTest, SelectionsShowOnlyWithTheFocus) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    press_with(QString::fromStdString(stand_in.share_address()));
    ASSERT_FALSE(output().isEmpty());
    // Gives the address box text to select; the label already has its own, and the output holds
    // the direct address.
    control<QLineEdit>("编辑框1")->setText(QString::fromUtf8("https://example.test/s/abc"));

    for (const char* name : {"编辑框2", "编辑框1", "编辑框3"}) {
        SCOPED_TRACE(name);
        QWidget* box = control<QWidget>(name);
        QWidget* elsewhere = control<QWidget>("按钮1");
        auto select_all = [box] {
            if (auto* line = qobject_cast<QLineEdit*>(box))
                line->selectAll();
            else
                qobject_cast<QPlainTextEdit*>(box)->selectAll();
        };
        auto deselect = [box] {
            if (auto* line = qobject_cast<QLineEdit*>(box)) {
                line->deselect();
            } else {
                auto* text = qobject_cast<QPlainTextEdit*>(box);
                QTextCursor cursor = text->textCursor();
                cursor.clearSelection();
                text->setTextCursor(cursor);
            }
        };
        auto has_selection = [box] {
            if (auto* line = qobject_cast<QLineEdit*>(box))
                return line->hasSelectedText();
            return qobject_cast<QPlainTextEdit*>(box)->textCursor().hasSelection();
        };

        // The reference image is taken with the focus elsewhere and no selection, so every later
        // grab is compared with a plain box.
        elsewhere->setFocus(Qt::TabFocusReason);
        deselect();
        const QImage unselected = box->grab().toImage();

        box->setFocus(Qt::TabFocusReason);
        select_all();
        EXPECT_NE(box->grab().toImage(), unselected) << "the selection shows with the focus";

        elsewhere->setFocus(Qt::TabFocusReason);
        // With the focus gone the box looks unselected again; only the output box is checked to
        // still hold its selection.
        EXPECT_EQ(box->grab().toImage(), unselected) << "the selection hides without it";
        if (qobject_cast<QPlainTextEdit*>(box)) {
            // The output keeps it, shown again as the focus comes back.
            EXPECT_TRUE(has_selection());
            box->setFocus(Qt::MouseFocusReason);
            EXPECT_NE(box->grab().toImage(), unselected);
            elsewhere->setFocus(Qt::TabFocusReason);
        }
        deselect();
    }
}

// The wait cursor is shown from before the first exchange until the resolution has ended, and
// the ordinary pointer over the failure message.
TEST_F(MainWindowTest, TheWaitCursorShowsWhileAResolutionRuns) {
    struct Row {
        const char* reason;
        ServiceStandIn::Mode mode;
        bool message;
    };
    // One row resolves after a stalled reply and one ends in the failure message, so the cursor is
    // checked on both endings.
    const Row rows[] = {{"a stalled service, resolved", ServiceStandIn::Mode::stalled, false},
                        {"the failure message", ServiceStandIn::Mode::no_frame, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        stand_in.server().clear_requests();
        stand_in.set_mode(row.mode);
        // Read as the first request arrives, before any reply: the window thread is waiting.
        std::mutex mutex;
        std::optional<Qt::CursorShape> during;
        int requests = 0;
        stand_in.set_override([&](const LoopbackRequest&) -> std::optional<LoopbackReply> {
            std::lock_guard lock(mutex);
            if (requests++ == 0)
                during = override_cursor_shape();
            return std::nullopt;
        });
        const MessageBoxCloser closer;
        press_with(QString::fromStdString(stand_in.share_address()));
        // Cleared before this row's mutex, during and requests go out of scope, since the override
        // holds references to them.
        stand_in.set_override(nullptr);

        std::lock_guard lock(mutex);
        ASSERT_GE(requests, 1);
        EXPECT_EQ(during, Qt::WaitCursor);
        EXPECT_EQ(override_cursor_shape(), std::nullopt) << "restored once the resolution ended";
        EXPECT_EQ(closer.seen.has_value(), row.message);
        if (closer.seen) {
            // A shown failure message has the ordinary arrow; without one, the resolution must
            // have filled the output.
            EXPECT_EQ(closer.seen->cursor, Qt::ArrowCursor);
        } else {
            EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
        }
    }
    stand_in.set_mode(ServiceStandIn::Mode::normal);
}

TEST_F(MainWindowTest, QtsOwnTextsReadChinese) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // An empty directory holds no catalogue, so loading fails whatever is installed.
    EXPECT_FALSE(use_chinese_qt_texts(empty.path())) << "no catalogue, nothing installed";

    // chinese_qt_texts_loaded is set at start-up in main; without the package, the menu check has
    // nothing to find.
    if (!chinese_qt_texts_loaded)
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    auto* box = control<QPlainTextEdit>("编辑框2");
    // The caller owns the menu that createStandardContextMenu returns, so unique_ptr deletes it.
    const std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    // Exactly one action's text contains 复制; on failure all texts are printed, joined by bars.
    EXPECT_TRUE(texts.filter(QString::fromUtf8("复制")).size() == 1)
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.filter("Copy").isEmpty());
    EXPECT_TRUE(texts.filter("Select All").isEmpty());
}

}  // namespace

}  // namespace vintrel

// The window needs a QApplication before any test runs. The suite picks Qt's offscreen
// platform itself, and listing the tests opens no display connection at all.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests returns before a QApplication exists, so no platform plugin or display is
    // opened.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // A platform already set in the environment is kept; offscreen is only the default.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // As the program starts.
    vintrel::use_cjk_font_when_installed();
    // Start-up runs as the program's does; the result gates QtsOwnTextsReadChinese.
    vintrel::chinese_qt_texts_loaded = vintrel::use_chinese_qt_texts();
    return RUN_ALL_TESTS();
}
