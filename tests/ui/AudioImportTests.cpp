// Importing audio over the real model and store: the gate of both steps, the AI-notes box, the
// open panel's file types, and a drop on the library window that leads to the same question.
#include "Nuvel/ui/library/AudioImport.hpp"
#include "tests/capture/AudioTestFiles.hpp"
#include "tests/ui/SheetFakes.hpp"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// The alert title every confirmed import must show; the table cases and the drop cases both
// compare against it.
const char* const question = "Import this recording?";
// The model's message when an import is refused because a recording is running or paused, shared
// by both tables.
const char* const whileRecording = "A file cannot be imported while recording. Stop the recording first.";

// Builds a ShellWorld, signed in or not, and an AudioImport over that world's model, dialogs and
// defaults. It starts the model and drains the queue, so each case begins from a settled model.
struct ImportFixture {
    explicit ImportFixture(bool signedIn = true)
        : world(signedIn), import(*world.model, world.dialogs, world.defaults) {
        world.model->start();
        world.queue.drain();
    }
    // A short tone that decodes, made once for the whole program.
    static std::filesystem::path tone() {
        // The static folder lives until the program ends, so the tone file made inside it stays
        // valid for every later case.
        static TempDir folder("import-tone");
        const auto file = folder.path() / "tone.wav";
        // Runs ffmpeg only on the first call. Later calls find the file and return the same path,
        // so all cases share one one-second 440 Hz WAV.
        if (!std::filesystem::exists(file))
            makeWithFfmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le", file);
        return file;
    }
    ShellWorld world;
    AudioImport import;
};

// A named set-up step for a case: it leaves the world with a paused recording, which should block
// any import.
void paused(ImportFixture& f) {
    f.world.recordPaused();
}

TEST(AudioImport, BothStepsKeepTheGateAndTheConfirmationHandsTheFileOn) {
    // Each case gives what should happen after the attempt: whether the open panel showed, whether
    // the question was asked, whether a recording was added, and the message expected (empty means
    // unchanged).
    struct Case {
        const char* name;
        bool signedIn = true;
        std::function<void(ImportFixture&)> setUp;
        bool panel, question, imported;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"idle", true, {}, true, true, true, "Saved on this Mac. Send to Nuvel when you are ready."},
        {"a paused recording", true, paused, false, false, false, whileRecording},
        {"an update installs", true, [](ImportFixture& f) { f.world.model->setUpdateInProgress(true); },
         false, false, false, ""},
        {"busy", true,
         [](ImportFixture& f) {
             // Holding the executor keeps this first import pending, so the model is busy when the
             // case's own attempt comes. The nonexistent path only runs once release() is called
             // later.
             f.world.executor.holding = true;
             f.world.model->importAudio("/nonexistent.wav", false);
         },
         false, false, false, ""},
        {"signed out: sign-in instead (no browser here)", false, nullptr, false, false, false,
         "Sign-in could not finish. Please try again."},
        {"the model changed while the panel was open", true,
         [](ImportFixture& f) {
             // Changes the model while the panel is open. The expectations, a panel but no
             // question, show that the gate is checked again after a file is chosen.
             f.world.dialogs.onOpenPanel = [&f] { f.world.model->setUpdateInProgress(true); };
         },
         true, false, false, ""},
        {"the panel cancelled", true, [](ImportFixture& f) { f.world.dialogs.files = {std::nullopt}; }, true,
         false, false, ""},
        {"the question cancelled", true,
         [](ImportFixture& f) {
             // Answers button index 1, which is Cancel in the expected button list, with the box
             // ticked. Nothing should be imported.
             f.world.dialogs.answers = {{1, true}};
         },
         true, true, false, ""},
    };
    // Each case runs twice: once starting from the open panel and once calling the confirmation
    // step directly, so the gate is tested at both entry points.
    for (const bool viaPanel : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (viaPanel ? " (open panel)" : " (confirmation alone)"));
            ImportFixture f(c.signedIn);
            const auto file = f.tone();
            // The panel returns the tone by default; a case's set-up may then replace this, as the
            // cancelled-panel case does with nullopt.
            f.world.dialogs.files = {file};
            if (c.setUp)
                c.setUp(f);
            // Cases whose name mentions the panel only make sense with the panel. Without it they
            // are skipped after the fixture is built, so no assertions run for them.
            const bool panelCase = std::string(c.name).find("panel") != std::string::npos;
            if (!viaPanel && panelCase)
                continue;
            // A snapshot of the message and the recording count, so an empty expected message and
            // a false "imported" can be checked as "unchanged".
            const std::string messageBefore = f.world.model->message();
            const auto before = f.world.model->recordings().size();
            if (viaPanel)
                f.import.chooseAudioFile();
            else
                f.import.confirmImport(file);
            // Releases any held work and then drains the queue, so an import queued by the
            // confirmation has finished before anything is counted.
            f.world.executor.release();
            f.world.queue.drain();
            // A panel is counted only on the panel route. For example, "idle" expects 1 via the
            // panel and 0 when calling the confirmation alone.
            EXPECT_EQ(f.world.dialogs.panels.size(), viaPanel && c.panel ? 1u : 0u);
            EXPECT_EQ(f.world.dialogs.asked.size(), c.question ? 1u : 0u);
            if (c.question) {
                const Alert& alert = f.world.dialogs.asked[0];
                EXPECT_EQ(alert.message, question);
                EXPECT_EQ(
                    alert.informativeText,
                    "Confirm you have permission to process this audio. It is copied into Nuvel's encrypted "
                    "local storage. Your original file is unchanged; upload is a separate step.");
                EXPECT_EQ(alert.checkbox, "Generate AI notes when I send this recording");
                EXPECT_EQ(alert.buttons, (QStringList{"Confirm and import", "Cancel"}));
            }
            // In the busy case the released import of the nonexistent file also runs, so the count
            // and message are not compared there.
            const bool busyCase = std::string(c.name) == "busy";
            if (!busyCase) {
                EXPECT_EQ(f.world.model->recordings().size(), before + (c.imported ? 1 : 0));
                EXPECT_EQ(f.world.model->message(), c.message.empty() ? messageBefore : c.message);
            }
            // Ends a recording the case left running, such as the paused one, before the fixture
            // is destroyed.
            f.world.stopAnyRecording();
        }
    }
}

TEST(AudioImport, TheAINotesBoxFollowsTheDefaultOnceAndLeavesIt) {
    for (const bool byDefault : {false, true}) {
        SCOPED_TRACE(byDefault ? "default on" : "default off");
        ImportFixture f;
        f.world.defaults.set("capture.aiNotesDefault", byDefault);
        // Button 0 is "Confirm and import", and the box is set to the opposite of the default.
        // This is the user overriding the default for this one file.
        f.world.dialogs.answers = {{0, !byDefault}}; // the user turns the box over for this file
        f.import.confirmImport(f.tone());
        f.world.queue.drain();
        ASSERT_EQ(f.world.dialogs.asked.size(), 1u);
        // The box was shown pre-set to the stored default.
        EXPECT_EQ(f.world.dialogs.asked[0].checked, byDefault);
        ASSERT_EQ(f.world.model->recordings().size(), 1u);
        // The recording takes the user's choice, not the default. For example, with the default
        // off and the box ticked, aiNotes is true.
        EXPECT_EQ(f.world.model->recordings()[0].aiNotes, !byDefault);
        // Choosing differently for one file must not change the stored default.
        EXPECT_EQ(f.world.defaults.boolean("capture.aiNotesDefault"), byDefault) << "never written here";
    }
}

// Only the containers an import reads: a playlist or a format the import refuses is not offered.
TEST(AudioImport, TheOpenPanelOffersAudioAndMovieFilesInOneFilter) {
    const QStringList filters = AudioImport::nameFilters();
    // All patterns sit in a single filter, so the panel offers audio and movie files together.
    ASSERT_EQ(filters.size(), 1);
    const QString& filter = filters[0];
    EXPECT_TRUE(filter.startsWith("Audio and movie files ("));
    for (const char* pattern :
         {"*.wav", "*.mp3", "*.m4a", "*.ogg", "*.flac", "*.mp4", "*.mkv", "*.webm", "*.mov"})
        EXPECT_TRUE(filter.contains(QString(" ") + pattern + " ") ||
                    filter.contains(QString("(") + pattern + " ") ||
                    filter.contains(QString(" ") + pattern + ")"))
            << pattern;
    for (const char* pattern : {"*.txt", "*.png", "*.pdf", "*.m3u", "*.m3u8", "*.pls", "*.avi", "*.wma"})
        EXPECT_FALSE(filter.contains(QString(" ") + pattern + " ")) << pattern;
}

// A drop on the library window leads to the same question as a chosen file, wherever on the
// window it lands, and so does a file pasted into the notes editor; the editor takes text only.
TEST(AudioImport, AFileDroppedOnTheLibraryIsConfirmedLikeAChosenOne) {
    struct Case {
        const char* name;
        bool signedIn;
        std::function<void(ImportFixture&)> setUp;
        int urls;
        bool asked;
        std::string message;
        const char* onto = nullptr; // the widget under the drop; the window when none
        QString text = {};          // what the drag carries besides its files
        bool cloudSide = false;     // the window shows the Nuvel library
        bool pasted = false;        // copied, then pasted into the notes editor with Ctrl+V
    };
    // Makes and saves a recording, then drains the queue, so the library has a saved item whose
    // notes editor can be found.
    const auto saved = [](ImportFixture& f) {
        f.world.record(1, "Standup");
        f.world.model->stopRecording();
        f.world.queue.drain();
    };
    const std::vector<Case> cases = {
        {"one file", true, {}, 1, true, "Saved on this Mac. Send to Nuvel when you are ready."},
        {"two files: not taken", true, {}, 2, false, ""},
        {"while a recording is paused: why it is not taken", true, paused, 1, false, whileRecording},
        {"signed out: sign-in, the file is not kept", false, nullptr, 1, false,
         "Sign-in could not finish. Please try again."},
        {"on the notes editor of a saved recording", true, saved, 1, true,
         "Saved on this Mac. Send to Nuvel when you are ready.", "local-notes-editor", "file path"},
        {"two files on the notes editor: not taken, nothing written", true, saved, 2, false, "",
         "local-notes-editor"},
        {"on the library's search field", true, nullptr, 1, true,
         "Saved on this Mac. Send to Nuvel when you are ready.", "library-search", "file path", true},
        {"text on the notes editor: written there", true, saved, 0, false, "", "local-notes-editor",
         "Agenda"},
        {"a copied file pasted into the notes editor", true, saved, 1, true,
         "Saved on this Mac. Send to Nuvel when you are ready.", "local-notes-editor", "", false, true},
        {"two copied files pasted into the notes editor: not taken, nothing written", true, saved, 2, false,
         "", "local-notes-editor", "", false, true},
        {"copied text pasted into the notes editor: written there", true, saved, 0, false, "",
         "local-notes-editor", "Agenda", false, true},
        {"a copied file pasted into the notes while recording: why it is not taken, nothing written", true,
         [](ImportFixture& f) { f.world.record(1); }, 1, false, whileRecording, "local-notes-editor", "",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f(c.signedIn);
        if (c.setUp)
            c.setUp(f);
        SheetWorld sheet;
        LibraryController library(*f.world.model, sheet.dependencies(f.world));
        QMimeData data;
        QList<QUrl> urls;
        // Every URL points to the same tone file, so a two-file case is the same path twice. It is
        // still refused because the count is not one.
        for (int i = 0; i < c.urls; ++i)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.tone().string())));
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!c.text.isEmpty())
            data.setText(c.text);
        QWidget* view = library.view();
        // Switches the window to the Nuvel library side before the drop, to check that a drop is
        // taken there too.
        if (c.cloudSide)
            library.locationChanged(1);
        auto* notes = view->findChild<QPlainTextEdit*>("local-notes-editor");
        QWidget* onto = view;
        if (c.onto != nullptr) {
            onto = view->findChild<QWidget*>(c.onto);
            ASSERT_NE(onto, nullptr) << c.onto;
            if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(onto))
                onto = scrolled->viewport(); // where a drop on a text view lands
        }
        // Kept so the test can check that a file drop or paste writes nothing into the notes.
        const QString notesBefore = notes != nullptr ? notes->toPlainText() : QString();
        if (c.pasted) {
            // As a file manager's copy puts it: the files' addresses, no text.
            auto* copied = new QMimeData;
            // The clipboard takes ownership of this QMimeData. Text is copied only when the case
            // gave some, so a plain file copy carries URLs alone.
            copied->setUrls(data.urls());
            if (data.hasFormat(QStringLiteral("text/plain")))
                copied->setText(data.text());
            QGuiApplication::clipboard()->setMimeData(copied);
            ASSERT_NE(notes, nullptr);
            // Sends Ctrl+V to the editor, which must route a single copied file to the import and
            // leave the text unchanged.
            QTest::keyClick(notes, Qt::Key_V, Qt::ControlModifier);
        } else {
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(onto, &enter);
            // The drag is accepted only for exactly one file, or for text with no files. Two files
            // are refused already at drag enter.
            EXPECT_EQ(enter.isAccepted(), c.urls == 1 || (c.urls == 0 && !c.text.isEmpty()));
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(onto, &drop);
        }
        if (notes != nullptr) {
            // Text is appended only when no file is carried. With any URL present the editor stays
            // as it was.
            EXPECT_EQ(notes->toPlainText(), c.urls == 0 ? notesBefore + c.text : notesBefore)
                << "the notes editor takes text only";
        }
        if (auto* field = qobject_cast<QLineEdit*>(onto)) {
            // Dropping on the search field must not type the file path into it.
            EXPECT_EQ(field->text(), "") << "no path typed into a field";
        }
        // The question is deferred past the event handler. It appears only after posted events run
        // and the queue drains below.
        EXPECT_TRUE(f.world.dialogs.asked.empty()) << "nothing is asked inside the drop or the key press";
        QCoreApplication::sendPostedEvents();
        f.world.queue.drain();
        ASSERT_EQ(f.world.dialogs.asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(f.world.dialogs.asked[0].message, question);
        }
        if (!c.message.empty()) {
            EXPECT_EQ(f.world.model->message(), c.message);
            // Said in the window, over the pane.
            library.render();
            auto* status = view->findChild<QLabel*>("library-status");
            EXPECT_EQ(status != nullptr ? status->text().toStdString() : std::string(), c.message);
        }
        // Stops the recording left by the recording set-up, so no capture outlives the case's
        // fixture.
        f.world.stopAnyRecording();
    }
}

} // namespace
