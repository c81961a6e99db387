/*
 * Answers the wizard's permission questions by asking the platform helpers and Qt's list of audio
 * inputs. It stores no answer, so each re-check asks again.
 */
#include "onboarding/PermissionProbe.h"

#include "platform/PermissionProbes.h"
#include "platform/SoundServer.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace kestrune {

namespace {

class SystemPermissionProbe final : public PermissionProbe {
public:
    bool isGranted(Permission permission) override
    {
        switch (permission) {
        case Permission::Accessibility:
            // Granted without asking, in step with isRequired(), which is false for it.
            return true;
        case Permission::FullDiskAccess:
            return PermissionProbes::hasFullDiskAccess();
        // The server's state is tested first, so the inputs are not listed when it is unreachable.
        case Permission::Microphone:
            // A sound server that can never be reached has no input to offer.
            return SoundServer::unreachable().isEmpty() && !QMediaDevices::audioInputs().isEmpty();
        }
        // Reached only by a value outside the enumeration, which counts as not granted.
        return false;
    }

    bool isRequired(Permission permission) override { return permission == Permission::Microphone; }

    // The result is that of opening the settings, not of the user's choice there; isGranted() must
    // be asked again for that.
    bool requestAccess(Permission permission) override
    {
        switch (permission) {
        case Permission::Accessibility:
            return PermissionProbes::openPrivacySettings(PermissionProbes::PrivacyPane::Accessibility);
        case Permission::FullDiskAccess:
            return PermissionProbes::openPrivacySettings(PermissionProbes::PrivacyPane::AllFiles);
        case Permission::Microphone:
            return PermissionProbes::openPrivacySettings(PermissionProbes::PrivacyPane::Microphone);
        }
        return false;
    }
};

} // namespace

std::unique_ptr<PermissionProbe> PermissionProbe::system()
{
    return std::make_unique<SystemPermissionProbe>();
}

} // namespace kestrune
