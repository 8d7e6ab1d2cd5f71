// The window's side of exact addresses: the address in the box goes on the wire byte for byte
// (percent-encoded where a URL needs it), the output box shows the file server's Location with
// nothing lost, and failures keep the window's two endings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>
#include <vector>

#include "ServiceStandIn.h"
#include "WindowTestSupport.h"
#include "vintrel/app/MainWindow.h"

namespace vintrel {

namespace {

using Fault = ServiceStandIn::Fault;

class WindowAddressTest : public ::testing::Test {
protected:
    WindowAddressTest() : window(Text(stand_in.origin())) { window.show(); }

    void press_with(const QString& address) {
        window.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(address);
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
        ASSERT_TRUE(wait_for_resolution(window));
    }
    QString output() {
        return window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"))->toPlainText();
    }

    ServiceStandIn stand_in;
    MainWindow window;
};

TEST_F(WindowAddressTest, TheAddressBoxGoesOnTheWireByteForByte) {
    press_with(QString::fromStdString(stand_in.share_address()) +
               QString::fromUtf8("?样本🙂é"));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.direct_address()));
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample?%E6%A0%B7%E6%9C%AC%F0%9F%99%82%C3%A9");
}

TEST_F(WindowAddressTest, TheOutputShowsTheLocationWithNothingLost) {
    stand_in.set_fault(Fault::location_hostile);
    press_with(QString::fromStdString(stand_in.share_address()));
    EXPECT_EQ(output(), QString::fromStdString(stand_in.origin()) +
                            QString::fromUtf8("/download/%1B[31m%07%7F%C2%9B%FF%CE%C4 "
                                              "样本%F0%9F%99%82.bin"));
}

TEST_F(WindowAddressTest, FailuresKeepTheWindowsTwoEndings) {
    press_with(QString::fromStdString(stand_in.share_address()));
    const QString direct = QString::fromStdString(stand_in.direct_address());
    ASSERT_EQ(output(), direct);

    // A failure at the share page: the message, and the output stays.
    for (const Fault fault : {Fault::share_page_reset, Fault::share_page_cut}) {
        stand_in.set_fault(fault);
        const MessageBoxCloser closer;
        press_with(QString::fromStdString(stand_in.share_address()));
        EXPECT_EQ(closer.closed, 1);
        EXPECT_EQ(output(), direct);
    }
    {
        const MessageBoxCloser closer;
        press_with(QStringLiteral("ftp://127.0.0.1/s/x"));
        EXPECT_EQ(closer.closed, 1);
        EXPECT_EQ(output(), direct);
    }
    // A later failure: no message, the output emptied.
    for (const Fault fault : {Fault::answer_reset, Fault::answer_bad_json, Fault::location_empty}) {
        stand_in.set_fault(Fault::none);
        press_with(QString::fromStdString(stand_in.share_address()));
        ASSERT_EQ(output(), direct);
        stand_in.set_fault(fault);
        const MessageBoxCloser closer;
        press_with(QString::fromStdString(stand_in.share_address()));
        EXPECT_EQ(closer.closed, 0);
        EXPECT_EQ(output(), QString());
    }
}

}  // namespace

}  // namespace vintrel
