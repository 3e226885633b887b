// The panel's module commands: the "Setting" button and the light ranks, the
// firmware version menu, the electrical tests and the flash identity. Each
// handler reads its values from the panel and leaves the command, its log
// lines and its boxes to the module link.
#include "electrical.h"
#include "flash_identity.h"
#include "res/resource.h"
#include "settings_commands.h"
#include "view.h"

namespace {

// The texts of the three supply voltages as the panel holds them.
struct PanelVoltageTexts {
    // The three texts are read once, when the object is built, so a later edit on the panel is not
    // seen by an existing instance.
    std::string vol, mod1, mod2;
    explicit PanelVoltageTexts(zel::ui::ControlRegistry& panel)
        : vol(panel.GetText(IDC_MOD1)), mod1(panel.GetText(IDC_MOD2)), mod2(panel.GetText(IDC_BUF))
    {
    }
    zel::VoltageTexts Texts() const { return {vol, mod1, mod2}; }
};

}  // namespace

std::optional<zel::Voltages> CZelViewView::ReadPanelVoltages()
{
    // Takes a fresh snapshot of the panel texts; zel::ReadVoltages decides whether they are valid
    // and shows any message through the prompter, and an empty result means no voltages were
    // accepted.
    return zel::ReadVoltages(PanelVoltageTexts(Panel()).Texts(), prompter_);
}

bool CZelViewView::SendVolSetting(const zel::Voltages& v) { return zel::SendVolSetting(link_, v); }

bool CZelViewView::SendSizeSetting()
{
    // The module is told the model's whole frame, whatever the capture pattern.
    return zel::SendSizeSetting(link_, static_cast<std::uint16_t>(geometry_.model.frameWidth),
                                static_cast<std::uint16_t>(geometry_.model.frameHeight));
}

bool CZelViewView::SendSpiSetting() { return zel::SendSpiSetting(link_, Panel().GetCurSel(IDC_SPI_CLOCK)); }

bool CZelViewView::QueryFirmwareVersion() { return zel::QueryFirmwareVersion(link_); }

int CZelViewView::QueryCaptureStatus() { return zel::QueryCaptureStatus(link_); }

void CZelViewView::ApplyDeviceSettings()
{
    // Like SendSizeSetting, the settings carry the model's whole frame, narrowed to 16 bits,
    // whatever the capture pattern.
    const PanelVoltageTexts texts(Panel());
    zel::DeviceSettings settings;
    settings.voltages = texts.Texts();
    settings.frameWidth = static_cast<std::uint16_t>(geometry_.model.frameWidth);
    settings.frameHeight = static_cast<std::uint16_t>(geometry_.model.frameHeight);
    // The SPI entry is the clock list's selected index, not a frequency.
    settings.spiIndex = Panel().GetCurSel(IDC_SPI_CLOCK);
    zel::ApplyDeviceSettings(link_, prompter_, settings);
}

void CZelViewView::SetLightRank(int light, int rank_edit)
{
    // Cleared first, so a failed set leaves the result box empty rather than showing the previous
    // light's label.
    Panel().SetText(IDC_LIGHT_RESULT, "");
    // The rank goes over as the raw edit text; parsing and any error box are left to
    // zel::SetLightRank.
    const zel::LightResult result = zel::SetLightRank(link_, prompter_, light, Panel().GetText(rank_edit));
    if (result.ok)
        Panel().SetText(IDC_LIGHT_RESULT, result.label);
}

void CZelViewView::SetLight1Rank() { SetLightRank(1, IDC_LIGHT1_RANK); }
void CZelViewView::SetLight2Rank() { SetLightRank(2, IDC_LIGHT2_RANK); }

void CZelViewView::OnFirmwareVersion() { zel::OnFirmwareVersion(link_, prompter_); }

// The power handlers drop the returned flag; the capture worker uses it to end a run when
// switching fails.
bool CZelViewView::SetPower(bool on) { return zel::SetPower(link_, prompter_, clock_, on); }
void CZelViewView::OnPowerOn() { SetPower(true); }
void CZelViewView::OnPowerOff() { SetPower(false); }

// Each electrical command takes the selected index of its own list as the item to run.
void CZelViewView::RunElectricTest() { zel::RunElectricTest(link_, prompter_, Panel().GetCurSel(IDC_ELEC_ITEM)); }
void CZelViewView::SwitchVCom() { zel::SwitchVCom(link_, prompter_, Panel().GetCurSel(IDC_VCOM_RAIL)); }
void CZelViewView::CalibrateElec() { zel::CalibrateElec(link_, prompter_); }
void CZelViewView::ControlHardware() { zel::ControlHardware(link_, Panel().GetCurSel(IDC_HW_CONTROL_ITEM)); }
void CZelViewView::ReadFrameLineTiming() { zel::ReadFrameLineTiming(link_); }
void CZelViewView::ReadCurrent() { zel::ReadCurrent(link_); }

void CZelViewView::OnWritePcbaSerial()
{
    // The serial text is passed as the panel holds it; checking it is left to
    // zel::OnWriteFlashField.
    zel::OnWriteFlashField(link_, prompter_, zel::FlashField::PcbaSn, Panel().GetText(IDC_PCBA_SN));
}
void CZelViewView::OnWriteModuleSerial()
{
    zel::OnWriteFlashField(link_, prompter_, zel::FlashField::ModuleSn, Panel().GetText(IDC_MODULE_SN));
}
void CZelViewView::OnWriteGbNum()
{
    zel::OnWriteFlashField(link_, prompter_, zel::FlashField::GbNum, Panel().GetText(IDC_GBNUM));
}
// Reads take only the field; showing the value read is left to zel::OnReadFlashField.
void CZelViewView::OnReadPcbaSerial() { zel::OnReadFlashField(link_, prompter_, zel::FlashField::PcbaSn); }
void CZelViewView::OnReadModuleSerial() { zel::OnReadFlashField(link_, prompter_, zel::FlashField::ModuleSn); }
void CZelViewView::OnReadGbNum() { zel::OnReadFlashField(link_, prompter_, zel::FlashField::GbNum); }
