// Firmware of the module as the panel serves it: the controller firmware
// from a ".BIN" file, the model firmware from a ".MVA" file or by the module
// itself on a worker thread, and the model firmware version in the log.
#include <string>

#include "firmware_update.h"
#include "res/resource.h"
#include "view.h"

void CZelViewView::UpdateFirmwareBin() { zel::UpdateFirmwareBin(link_, prompter_, clock_); }

void CZelViewView::UpdateModelFirmware() { zel::UpdateModelFirmware(link_, prompter_, clock_); }

void CZelViewView::QueryModuleFirmwareVersion()
{
    // VOL is edit 1131, MOD1 and MOD2 the combo boxes 1129 and 1130.
    const std::string vol = Panel().GetText(IDC_MOD1);
    const std::string mod1 = Panel().GetText(IDC_MOD2);
    const std::string mod2 = Panel().GetText(IDC_BUF);
    zel::QueryModuleFirmwareVersion(link_, prompter_, {vol, mod1, mod2});
}

void CZelViewView::StartModuleFirmwareAutoUpdate()
{
    zel::StartModuleFirmwareAutoUpdate(
        link_, prompter_,
        [this] { service_workers_.Start([this] { zel::ModuleFirmwareWorker(link_, prompter_); }); },
        [this] { return OpenDevice(); });
}

bool CZelViewView::AutoUpdateModuleFirmware() { return zel::AutoUpdateModuleFirmware(link_, prompter_); }
