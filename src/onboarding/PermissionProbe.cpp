#include "onboarding/PermissionProbe.h"

#include "platform/PermissionProbes.h"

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
            return true;
        case Permission::FullDiskAccess:
            return PermissionProbes::hasFullDiskAccess();
        case Permission::Microphone:
            return !QMediaDevices::audioInputs().isEmpty();
        }
        return false;
    }

    bool isRequired(Permission permission) override { return permission == Permission::Microphone; }

    void requestAccess(Permission permission) override
    {
        switch (permission) {
        case Permission::Accessibility:
            PermissionProbes::openPrivacySettings(PermissionProbes::PrivacyPane::Accessibility);
            break;
        case Permission::FullDiskAccess:
            PermissionProbes::openPrivacySettings(PermissionProbes::PrivacyPane::AllFiles);
            break;
        case Permission::Microphone:
            PermissionProbes::openPrivacySettings(PermissionProbes::PrivacyPane::Microphone);
            break;
        }
    }
};

} // namespace

std::unique_ptr<PermissionProbe> PermissionProbe::system()
{
    return std::make_unique<SystemPermissionProbe>();
}

} // namespace kestrune
