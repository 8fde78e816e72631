// The program's start-up: its own main run as a child over the fake engine
// (a second termination signal ends it at once), and the catalogue of Qt's
// own texts.
#include <QCoreApplication>
#include <QTranslator>

#include <sys/stat.h>
#include <csignal>
#include <memory>
#include <thread>

#include "WizardRig.h"
#include "support/Process.h"
#include "wizard/MigAssist.h"
#include "wizard/QtTranslation.h"

namespace {

using namespace lumvo::testsupport;

class ProgramTest : public WizardTest {};

// Waits until the child's output holds `text`.
bool outputHas(lumvo::testsupport::ChildProcess& child, const std::string& text) {
    for (int waited = 0; waited < kWaitMs; waited += 20) {
        if (child.output().find(text) != std::string::npos) return true;
        if (!child.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(ProgramTest, SecondTerminationSignalEndsTheProgramAtOnce) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        lumvo::testsupport::ChildProcess program;
        ASSERT_TRUE(program.start({LUMVO_FAKE_PROGRAM}, {"QT_QPA_PLATFORM=offscreen"}));
        ASSERT_TRUE(outputHas(program, "logs in")) << number << "\n" << program.output();
        ::kill(program.pid(), number);
        // The close asks whether to quit; the program waits for the answer.
        ASSERT_TRUE(outputHas(program, "closing the window")) << number << "\n" << program.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(program.running()) << number;
        ::kill(program.pid(), number);
        EXPECT_EQ(program.wait(kWaitMs), 128 + number) << number << "\n" << program.output();
    }
}

TEST(MigAssistTest, HandleStaysNullThroughOpenAndClose) {
    MigAssist assist("DRV", "dorvy", "6.7.3-T0-7892", "dorvy.dmp");
    EXPECT_EQ(nullptr, assist.handle());
    assist.open("DRV", "dorvy", "6.7.3-T0-7892", "dorvy.dmp");
    EXPECT_EQ(nullptr, assist.handle());
    assist.close();
    assist.close();
    EXPECT_EQ(nullptr, assist.handle());
}

TEST_F(ProgramTest, QtCatalogueIsInstalledOnlyWhenItLoads) {
    const std::string folder = path("translations");
    ::mkdir(folder.c_str(), 0700);
    // The smallest file Qt reads as a catalogue: its magic number alone.
    const unsigned char magic[] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                   0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    lumvo::testsupport::writeFile(folder + "/qt_de.qm",
                                  std::string(reinterpret_cast<const char*>(magic), sizeof magic));
    const struct {
        const char* locale;
        bool installed;
    } cases[] = {{"C", false}, {"fr_FR", false}, {"de_DE", true}, {"de", true}};
    QCoreApplication& app = *QCoreApplication::instance();
    for (const auto& c : cases) {
        const auto before = app.findChildren<QTranslator*>().size();
        EXPECT_EQ(installQtTranslator(app, c.locale, QString::fromStdString(folder)), c.installed)
            << c.locale;
        const auto after = app.findChildren<QTranslator*>();
        ASSERT_EQ(after.size(), before + (c.installed ? 1 : 0)) << c.locale;
        if (c.installed) {
            const std::unique_ptr<QTranslator> translator(after.last());
            QCoreApplication::removeTranslator(translator.get());
        }
    }
}

}  // namespace
