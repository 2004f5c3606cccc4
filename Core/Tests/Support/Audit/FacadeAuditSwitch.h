#pragma once

// The facade's side of the auditor's announcements, as the filespace client subscribes it: each
// AuditSettingChanges switches the facade's recording. Equal only to itself.

#include "Audit/AuditorBase.h"
#include "FileSystem/Client/FileSystemFacade.h"

class FacadeAuditSwitch : public AuditSettingChangesHandler
{
public:
    explicit FacadeAuditSwitch(FileSystemAspects& facade)
        : facade(facade)
    {}

    void Handle(const AuditSettingChanges& changes) override
    {
        facade.OnAuditSettingsChanged(changes.fsEvents);
    }
    bool IsEqual(const AuditSettingChangesHandler& other) const override { return &other == this; }

private:
    FileSystemAspects& facade;
};
