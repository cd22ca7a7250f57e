/*
 * Tests exportDiagnostics through a scripted Panels fake. The preview always receives the
 * snapshot's encoded bytes, and the target file changes only when both the preview and the save
 * panel accept. A failed write is reported through showFailure and leaves the old contents in
 * place. The real Qt preview widget is finally rendered to an artifact.
 */
#include "Nuvel/ui/settings/DiagnosticsExport.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace nuvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Records what each hook was given; save and destination script the answers to the preview and the
// save panel.
struct Panels final : DiagnosticsPanels {
    bool save = true;
    std::optional<fs::path> destination;
    QString shown;
    QString proposed;
    int failures = 0;
    bool preview(const QString& text) override {
        shown = text;
        return save;
    }
    std::optional<fs::path> chooseDestination(const QString& fileName) override {
        proposed = fileName;
        return destination;
    }
    void showFailure() override { ++failures; }
};

TEST(DiagnosticsExport, savesExactlyThePreviewedBytesAndNothingOnCancelOrFailure) {
    test::application();
    TempDir dir("diagnostics");
    const DiagnosticsSnapshot snapshot({}, true, false);
    const std::string bytes = stringOf(snapshot.encoded());
    const fs::path target = dir / "Nuvel-diagnostics.json";
    struct Case {
        const char* name;
        bool save;
        std::optional<fs::path> destination;
        std::string expectedFile;
        int failures;
    };
    const std::vector<Case> cases = {
        {"cancel in the preview", false, target, "old", 0},
        {"cancel in the save panel", true, std::nullopt, "old", 0},
        {"a folder that does not exist", true, dir / "missing" / "x.json", "old", 1},
        {"an existing file, replaced whole", true, target, bytes, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the target to "old" before each case means an unchanged file proves that
        // nothing was written.
        std::ofstream(target, std::ios::trunc) << "old";
        Panels panels;
        panels.save = c.save;
        panels.destination = c.destination;
        exportDiagnostics(snapshot, panels);
        EXPECT_EQ(panels.shown.toStdString(), bytes);
        EXPECT_EQ(stringOf(files::readFile(target)), c.expectedFile);
        EXPECT_EQ(panels.failures, c.failures);
        // The proposed file name is checked only when the preview accepted.
        if (c.save) {
            EXPECT_EQ(panels.proposed, QStringLiteral("Nuvel-diagnostics.json"));
        }
    }
    // makePreview's widget is taken into a unique_ptr, so the test owns and destroys it.
    std::unique_ptr<QWidget> preview(QtDiagnosticsPanels::makePreview(QString::fromStdString(bytes)));
    preview->show();
    EXPECT_TRUE(preview->grab().save(test::artifact("diagnostics-preview.png"), "PNG"));
}

} // namespace
} // namespace nuvel
