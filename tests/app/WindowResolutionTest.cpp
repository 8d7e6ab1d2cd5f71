// The window while a resolution runs and before it starts: it keeps painting and answering, one
// resolution at a time, closing it does not wait for the network, a pasted share message is
// resolved without any configured origin, and the connection opens ahead of the press.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ServiceStandIn.h"
#include "WindowTestSupport.h"
#include "vintrel/app/MainWindow.h"
#include "vintrel/shell/SharedAddress.h"

namespace vintrel {

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Holds every share page request unanswered until released, as a slow network would.
class SharePageGate {
public:
    explicit SharePageGate(ServiceStandIn& stand_in) : stand_in_(stand_in) {
        stand_in_.set_override(
            [this](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
                if (request.target.starts_with("/s/")) {
                    std::unique_lock lock(mutex_);
                    opened_.wait(lock, [this] { return open_; });
                }
                return std::nullopt;
            });
    }
    ~SharePageGate() {
        release();
        stand_in_.set_override(nullptr);
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    ServiceStandIn& stand_in_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class WindowResolutionTest : public ::testing::Test {
protected:
    // No configured origin, as the default build has none.
    WindowResolutionTest() { window.show(); }

    QLineEdit* address_box() { return window.findChild<QLineEdit*>(QStringLiteral("编辑框1")); }
    QPushButton* button() { return window.findChild<QPushButton*>(QStringLiteral("按钮1")); }
    QString output() {
        return window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"))->toPlainText();
    }
    void paste(const QString& text) {
        address_box()->clear();
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(address_box(), QKeySequence::Paste);
    }
    void press() { QTest::mouseClick(button(), Qt::LeftButton); }

    ServiceStandIn stand_in;
    MainWindow window;
};

TEST_F(WindowResolutionTest, APastedShareMessageIsResolvedWithoutAConfiguredOrigin) {
    const QString share = QString::fromStdString(stand_in.share_address());
    paste(QString::fromUtf8("链接：") + share +
          QString::fromUtf8(" 提取码：ab12 复制这段内容后打开"));
    press();
    ASSERT_TRUE(wait_for_resolution(window));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample");
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");

    // Text that holds no address: the message, nothing sent, the output kept.
    stand_in.server().clear_requests();
    const MessageBoxCloser closer;
    paste(QString::fromUtf8("提取码：ab12"));
    press();
    ASSERT_TRUE(wait_for_resolution(window));
    ASSERT_TRUE(closer.seen.has_value());
    EXPECT_EQ(closer.seen->text, QString::fromUtf8("解析失败"));
    EXPECT_EQ(stand_in.server().request_count(), 0u);
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
}

TEST_F(WindowResolutionTest, TheWindowPaintsAndAnswersWhileASlowResolutionRuns) {
    const QString share = QString::fromStdString(stand_in.share_address());
    SharePageGate gate(stand_in);
    address_box()->setText(share);
    press();
    // The press has returned while the share page is still held at the server.
    ASSERT_TRUE(stand_in.server().wait_for_requests(1, std::chrono::seconds(60)));
    EXPECT_TRUE(window.resolving());
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_EQ(override_cursor_shape(), Qt::WaitCursor);

    // It paints...
    auto* output_box = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"));
    PaintCounter counter(output_box);
    output_box->update();
    EXPECT_TRUE(QTest::qWaitFor([&counter] { return counter.paints > 0; }, 60000));
    // ... takes typing, and a second press starts nothing.
    address_box()->setFocus();
    address_box()->end(false);
    QTest::keyClicks(address_box(), "?x");
    EXPECT_EQ(address_box()->text(), share + "?x");
    press();
    window.capture_and_resolve();
    EXPECT_TRUE(window.resolving());

    gate.release();
    ASSERT_TRUE(wait_for_resolution(window));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(override_cursor_shape(), std::nullopt);
    EXPECT_EQ(stand_in.server().request_count(), 4u) << "one resolution, the one pressed for";
    EXPECT_EQ(shared_address, Text(share.toStdString()));
}

TEST_F(WindowResolutionTest, ClosingTheWindowMidResolutionDoesNotWaitForTheNetwork) {
    SharePageGate gate(stand_in);
    address_box()->setText(QString::fromStdString(stand_in.share_address()));
    press();
    ASSERT_TRUE(stand_in.server().wait_for_requests(1, std::chrono::seconds(60)));
    // The program's event loop ends as the window closes, while the share page is still held;
    // the program then ends its process at once, seeing a resolution still running.
    QTimer::singleShot(0, &window, [this] { window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.resolving());

    gate.release();
    EXPECT_TRUE(wait_for_resolution(window));
}

TEST_F(WindowResolutionTest, ACompleteAddressOpensItsConnectionBeforeThePress) {
    const QString share = QString::fromStdString(stand_in.share_address());
    // While a host is still being typed, nothing opens.
    address_box()->setText(QString::fromStdString(stand_in.origin()));
    paste(share);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return stand_in.server().connection_count() == 1; }, 60000));
    EXPECT_EQ(stand_in.server().request_count(), 0u) << "nothing is sent before the press";

    press();
    ASSERT_TRUE(wait_for_resolution(window));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].connection, 1) << "the share page went out on the connection opened early";
    EXPECT_EQ(stand_in.server().connection_count(), 1);
}

TEST_F(WindowResolutionTest, AnAddressOnAnotherHostDropsTheHeadStart) {
    LoopbackServer other([](const LoopbackRequest&) { return LoopbackReply{}; });
    ASSERT_TRUE(other.running());
    paste(QString::fromStdString(other.origin() + "/s/elsewhere"));
    ASSERT_TRUE(QTest::qWaitFor([&other] { return other.connection_count() == 1; }, 60000));

    // Changed to the stand-in's address: the press goes there alone, on a connection of its own
    // opened ahead, and the other host never hears a request.
    paste(QString::fromStdString(stand_in.share_address()));
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return stand_in.server().connection_count() == 1; }, 60000));
    press();
    ASSERT_TRUE(wait_for_resolution(window));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
    EXPECT_EQ(other.request_count(), 0u);
    EXPECT_EQ(other.connection_count(), 1);
}

}  // namespace

}  // namespace vintrel
