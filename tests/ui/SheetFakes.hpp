/*
 * Stands in for the new-recording sheet's sound-server lists, source checks and capture
 * permissions. Each fake counts or logs what it is asked and answers from public fields that a
 * test sets beforehand. SheetWorld owns one fake of each kind and hands pointers to them, together
 * with a ShellWorld's queue, executor, dialogs and defaults, to LibraryController::Dependencies,
 * so both worlds must outlive any controller built from them. SheetControls finds the accessory
 * view's controls by object name once the sheet has built them.
 */
#pragma once

// Fakes for the new-recording sheet's surroundings (the sound server's lists and checks, the
// capture permissions) and a way to reach the controls of an alert's accessory view.

#include "Nuvel/platform/system/CapturePermission.hpp"
#include "Nuvel/ui/library/LibraryController.hpp"
#include "Nuvel/ui/sheets/RecordingSources.hpp"
#include "tests/ui/ShellWorld.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

namespace nuvel::test {

class FakeRecordingSources final : public RecordingSources {
public:
    // The count goes up before the failure check, so attempts that threw are counted too;
    // otherwise a copy of devices is returned.
    std::vector<MicrophoneChoice> inputDevices() override {
        ++deviceListings;
        if (devicesFail)
            throw std::runtime_error("no sound server");
        return devices;
    }
    // Counting and failing happen in the body of the static coroutine list, which reads the fields
    // through the pointer when it runs.
    Task<std::vector<ApplicationChoice>> availableApplications() override { return list(this); }
    SourceChecks checks() override {
        SourceChecks checks;
        // The checks keep a raw pointer, so they must not run after this fake is gone.
        FakeRecordingSources* self = this;
        // A microphone-only check records no source, and the meters are ignored.
        checks.microphone = [self](std::optional<std::uint32_t> device, std::weak_ptr<SourceCheckMeters>) {
            return check(self, std::nullopt, device);
        };
        // The bool and the meters are ignored; only the selection and the device are recorded.
        checks.system = [self](SystemAudioSelection selection, bool, std::optional<std::uint32_t> device,
                               std::weak_ptr<SourceCheckMeters>) { return check(self, selection, device); };
        return checks;
    }

    std::vector<MicrophoneChoice> devices;
    bool devicesFail = false;
    std::vector<ApplicationChoice> applications;
    bool listFails = false;
    // Every call is counted, including those that threw.
    int deviceListings = 0;
    int applicationListings = 0;
    // Every check run: the source (none for the microphone alone) and the device.
    std::vector<std::pair<std::optional<SystemAudioSelection>, std::optional<std::uint32_t>>> checked;

private:
    static Task<std::vector<ApplicationChoice>> list(FakeRecordingSources* self) {
        ++self->applicationListings;
        if (self->listFails)
            throw std::runtime_error("cannot list");
        co_return self->applications;
    }
    static Task<void> check(FakeRecordingSources* self, std::optional<SystemAudioSelection> source,
                            std::optional<std::uint32_t> device) {
        // Each run is recorded as it happens, so the order in checked is the order of the runs.
        self->checked.emplace_back(source, device);
        co_return;
    }
};

// Answers each permission question from its public fields and appends the question's name to
// asked, so a test can check which questions came and in what order.
class FakeCapturePermission final : public CapturePermission {
public:
    bool preflightScreenCapture() override {
        asked.push_back("preflight");
        return preflight;
    }
    bool requestScreenCapture() override {
        asked.push_back("request");
        return request;
    }
    // The microphone question goes through the coroutine answer, which logs "microphone" and
    // returns the field's value when it runs.
    Task<bool> requestMicrophoneAccess() override { return answer(this); }

    bool preflight = true;
    bool request = true;
    bool microphone = true;
    std::vector<std::string> asked;

private:
    static Task<bool> answer(FakeCapturePermission* self) {
        self->asked.push_back("microphone");
        co_return self->microphone;
    }
};

// The controls of the sheet's (or the chooser's) accessory view, by their names.
struct SheetControls {
    QComboBox* mode = nullptr;
    QComboBox* microphone = nullptr;
    QLineEdit* title = nullptr;
    QCheckBox* attendees = nullptr;
    QCheckBox* aiNotes = nullptr;
    QCheckBox* consent = nullptr;
    QComboBox* application = nullptr;

    // A null accessory leaves every control null.
    explicit SheetControls(QWidget* accessory) {
        if (accessory == nullptr)
            return;
        // The accessory itself is taken when it bears the name, because findChild searches only
        // descendants. qobject_cast or findChild gives null when no object has that name and type.
        auto find = [accessory]<class T>(T*& slot, const char* name) {
            slot = accessory->objectName() == QLatin1String(name)
                       ? qobject_cast<T*>(accessory)
                       : accessory->findChild<T*>(QLatin1String(name));
        };
        find(mode, "new-recording-mode");
        find(microphone, "new-recording-microphone");
        find(title, "new-recording-title");
        find(attendees, "new-recording-attendees");
        find(aiNotes, "new-recording-ai-notes");
        find(consent, "new-recording-consent");
        find(application, "new-recording-application");
    }
};

// The library window's pieces over a shell world, with the sheet's surroundings faked.
struct SheetWorld {
    FakeRecordingSources sources;
    FakeCapturePermission permission;

    // Only pointers are handed over, so the world and this SheetWorld must outlive whatever uses
    // these dependencies.
    LibraryController::Dependencies dependencies(ShellWorld& world) {
        LibraryController::Dependencies d;
        d.queue = &world.queue;
        d.executor = &world.executor;
        d.dialogs = &world.dialogs;
        d.defaults = &world.defaults;
        d.sources = &sources;
        d.permission = &permission;
        return d;
    }
};

} // namespace nuvel::test
