// The real window, headless, resolving against the stand-in of the service over HTTPS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include <optional>
#include <vector>

#include "ServiceStandIn.h"
#include "vintrel/app/MainWindow.h"
#include "vintrel/app/SharedAddress.h"

namespace vintrel {

namespace {

struct SeenMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool application_modal = false;
    bool has_owner = true;
};

// Closes the next message box the way a user would, by clicking its OK button; what it
// showed is there once the press that opened it has returned.
std::shared_ptr<std::optional<SeenMessage>> close_next_message_box() {
    auto seen = std::make_shared<std::optional<SeenMessage>>();
    QTimer::singleShot(0, [seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            *seen = SeenMessage{box->windowTitle(),
                                box->text(),
                                box->icon(),
                                static_cast<int>(box->buttons().size()),
                                box->windowModality() == Qt::ApplicationModal,
                                box->parentWidget() != nullptr};
            box->button(QMessageBox::Ok)->click();
        }
    });
    return seen;
}

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() : window(Text(stand_in.origin())) { window.show_centred(); }

    template <typename T>
    T* control(const char* name) {
        return window.findChild<T*>(QString::fromUtf8(name));
    }

    void press_with(const QString& address) {
        control<QLineEdit>("编辑框1")->setText(address);
        QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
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
    EXPECT_EQ(frame.x(), (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.y(), (screen.height() - frame.height()) / 2);

    struct Row {
        const char* name;
        QRect geometry;
    };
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
    press_with(QString::fromStdString(stand_in.share_address()));
    const QString before = output();
    ASSERT_FALSE(before.isEmpty());
    stand_in.server().clear_requests();

    const auto seen = close_next_message_box();
    press_with(QString());

    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ((*seen)->caption, QString::fromUtf8("信息："));
    EXPECT_EQ((*seen)->text, QString::fromUtf8("解析失败"));
    EXPECT_EQ((*seen)->icon, QMessageBox::NoIcon);
    EXPECT_EQ((*seen)->buttons, 1);
    EXPECT_TRUE((*seen)->application_modal);
    EXPECT_FALSE((*seen)->has_owner);
    EXPECT_EQ(output(), before);
    EXPECT_EQ(stand_in.server().request_count(), 0u);
    EXPECT_TRUE(shared_address.empty());
}

TEST_F(MainWindowTest, TheAddressIsTakenAsTypedAndEachPressReplacesIt) {
    const auto first = close_next_message_box();
    press_with(QString::fromUtf8("  https://127.0.0.1:1/中文 "));
    EXPECT_TRUE(first->has_value());
    EXPECT_EQ(shared_address, Text("  https://127.0.0.1:1/\xD6\xD0\xCE\xC4 "));

    const auto second = close_next_message_box();
    press_with(QString::fromUtf8("https://127.0.0.1:1/"));
    EXPECT_TRUE(second->has_value());
    EXPECT_EQ(shared_address, Text("https://127.0.0.1:1/"));
}

TEST_F(MainWindowTest, AFourthResponseWithoutLocationEmptiesTheBox) {
    press_with(QString::fromStdString(stand_in.share_address()));
    ASSERT_FALSE(output().isEmpty());
    stand_in.set_mode(ServiceStandIn::Mode::no_location);
    press_with(QString::fromStdString(stand_in.share_address()));
    EXPECT_TRUE(output().isEmpty());
    stand_in.set_mode(ServiceStandIn::Mode::normal);
    press_with(QString::fromStdString(stand_in.share_address()));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
}

}  // namespace

}  // namespace vintrel

// The window needs a QApplication before any test runs. The suite picks Qt's offscreen
// platform itself, and listing the tests opens no display connection at all.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
