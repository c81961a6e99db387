/*
 * Lays out files, environment variables and HTTP routes in the constructor, and only then creates
 * the controller and the view model over it; the destructor takes them down in reverse. Tests
 * steer the outcome through FAKE_NPM and the public quilletUp flag, and read what happened from
 * the two counters. A test can either run the set-up through the fake npm or place its results
 * directly with installComponents.
 */
#pragma once

// The Browser pane's world for its tests: a temporary home, a browser project folder, a bin
// folder with a stand-in npm (driven by FAKE_NPM, see below) and Chromium, a Quillet stand-in on
// a loopback port, and the real controller on its own ports. The daemon is the managed-service
// test script placed as the project's browser-daemon/dist/index.js; it serves /health on the
// daemon port through SERVICE_PORT, which its child inherits.

#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "settings/BrowserPaneViewModel.h"
#include "support/ChildProcessProbe.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserServicesController.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

namespace kestrune::test {

class BrowserPaneFixture {
public:
    // FAKE_NPM: "" every step succeeds; "fail-build" the build exits 1; "hang" npm ci waits.
    explicit BrowserPaneFixture(bool withNpm = true)
    {
        project = env.root() + QStringLiteral("/apps/Browser");
        bin = env.root() + QStringLiteral("/bin");
        QDir().mkpath(project);
        QDir().mkpath(bin);
        write(project + QStringLiteral("/package.json"), "{\"name\":\"browser\"}\n");
        UserSettings::instance().setValue(SettingsKeys::browserProjectDir, project);
        const QString script = QStringLiteral(KESTRUNE_TEST_DATA_DIR "/node_service/service.js");
        // The controller is given bin as its node folder, so node is linked there beside npm.
        // Without npm neither is made, and bin holds just the Chromium script.
        if (withNpm) {
            // The script works relative to its current folder, so its results land in the project
            // only when it is started there. The exec makes sleep replace the shell, so ending
            // that one process also ends the wait.
            writeScript(bin + QStringLiteral("/npm"),
                "#!/bin/sh\n"
                "case \"$1\" in\n"
                "ci) echo \"installing in $PWD\"\n"
                "    if [ \"$FAKE_NPM\" = hang ]; then echo waiting; exec sleep 60; fi\n"
                "    mkdir -p node_modules; echo \"added 3 packages\" ;;\n"
                "run) echo \"> build\"\n"
                "    if [ \"$FAKE_NPM\" = fail-build ]; then echo \"error TS2304: cannot find name\" >&2; exit 1; fi\n"
                "    mkdir -p browser-daemon/dist && cp \""
                    + script.toUtf8()
                    + "\" browser-daemon/dist/index.js ;;\n"
                      "esac\n");
            QFile::link(QStringLiteral("/usr/bin/node"), bin + QStringLiteral("/node"));
        }
        chromium = bin + QStringLiteral("/chromium");
        // Prints a version line whatever the arguments and exits, so no browser window opens.
        writeScript(chromium, "#!/bin/sh\necho \"Chromium 120.0.6099.224 built on Debian\"\n");
        // Set explicitly so that a value inherited from outside cannot choose one of the failing
        // branches.
        qputenv("FAKE_NPM", "");
        // The same number has to reach both sides: the child through SERVICE_PORT and the
        // controller through onPorts below.
        daemonPort = ChildProcessProbe::unusedLoopbackPort();
        qputenv("SERVICE_PORT", QByteArray::number(daemonPort));
        // The flag is read at each request, so a test can bring the service up or down between
        // probes. It starts down and answers 503.
        quillet.route("/health", [this](const auto &) {
            ++healthProbes;
            return quilletUp ? LoopbackHttpServer::Response::json(200, "{\"status\":\"ok\"}")
                             : LoopbackHttpServer::Response::json(503, "{}");
        });
        quillet.route("/toggle-window", [this](const auto &) {
            ++toggles;
            // The counter has already been raised, so the first call sees 1 and answers false, and
            // the second sees 2 and answers true.
            return LoopbackHttpServer::Response::json(200, toggles % 2 ? "{\"visible\":false}" : "{\"visible\":true}");
        });
        BrowserServicesController::Config config
            = BrowserServicesController::Config::onPorts(quillet.port(), daemonPort);
        config.setup.nodeFolders = QStringList {bin};
        config.setup.chromiumPath = chromium;
        config.restartPause = std::chrono::milliseconds(1500);
        controller = std::make_unique<BrowserServicesController>(config);
        viewModel = std::make_unique<BrowserPaneViewModel>(controller.get());
    }

    ~BrowserPaneFixture()
    {
        // The view model was given a raw pointer to the controller, so it has to go first.
        viewModel.reset();
        controller.reset(); // ends the daemon's child
        qunsetenv("SERVICE_PORT");
        qunsetenv("FAKE_NPM");
    }

    // Creates missing parent folders and replaces an existing file. QVERIFY by default returns
    // from this function only: a failed open marks the test as failed, but the caller runs on.
    static void write(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    static void writeScript(const QString &path, const QByteArray &text)
    {
        write(path, text);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Everything the set-up would make, made by hand.
    void installComponents()
    {
        QDir().mkpath(project + QStringLiteral("/node_modules"));
        // QFile::copy does not overwrite, so an index.js left by an earlier set-up has to go
        // first. When there is none, the removal just returns false.
        QFile::remove(project + QStringLiteral("/browser-daemon/dist/index.js"));
        QDir().mkpath(project + QStringLiteral("/browser-daemon/dist"));
        QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_TEST_DATA_DIR "/node_service/service.js"),
            project + QStringLiteral("/browser-daemon/dist/index.js")));
    }
    // Follows the row order of components(); a row without a badge gives an empty string, so
    // positions still match.
    QStringList badges() const
    {
        QStringList out;
        for (const QVariant &row : viewModel->components())
            out << row.toMap().value(QStringLiteral("badge")).toString();
        return out;
    }
    // Tells only that no set-up is running, not that one succeeded, and is also true when none was
    // started. It gives false when the time runs out.
    bool setupEnded(int timeoutMs = 30000) const
    {
        return waitUntil([this] { return !controller->setupRunning(); }, timeoutMs);
    }

    // Declared first so that it is destroyed last, after the server, controller and view model
    // that work inside it.
    TestEnvironment env;
    QString project;
    QString bin;
    QString chromium;
    quint16 daemonPort = 0;
    LoopbackHttpServer quillet;
    bool quilletUp = false;
    int healthProbes = 0;
    int toggles = 0;
    std::unique_ptr<BrowserServicesController> controller;
    std::unique_ptr<BrowserPaneViewModel> viewModel;
};

} // namespace kestrune::test
