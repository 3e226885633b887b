/*
 * Wires the red/blue-light dialog to its controls and passes OK to the frame-combining code; it
 * also gives the series-information dialog a plain modal wrapper. OnInitDialog fills the fields
 * from a default-constructed request, the browse buttons fill the path edits, and OnOK rebuilds
 * the request from the edits. CombineRedBlueFiles's result decides whether the dialog closes.
 */
#include "analysisdlgs.h"

#include "analysis.h"
#include "imagefile.h"
#include "res/resource.h"

CRedJBlueDlg::CRedJBlueDlg(QWidget* parent, zel::Prompter& prompts, zel::LogSink& log, int width, int height,
                           std::span<std::uint16_t> rawFrame)
    : dialog_(zel::res::RedBlueDialog(), parent),
      prompts_(prompts),
      log_(log),
      width_(width),
      height_(height),
      raw_frame_(rawFrame)
{
    dialog_.SetInitHandler([this] { OnInitDialog(); });
    dialog_.SetOkHandler([this] { return OnOK(); });
    // Only clicks on the two browse buttons do anything; every other notification is ignored.
    Controls().SetNotifyHandler([this](int id, zel::ui::Notify code) {
        if (code != zel::ui::Notify::Clicked)
            return;
        if (id == IDC_RB_BROWSE_RED)
            OnBrowseRed();
        else if (id == IDC_RB_BROWSE_BLUE)
            OnBrowseBlue();
    });
}

int CRedJBlueDlg::DoModal() { return dialog_.DoModal(); }

void CRedJBlueDlg::OnInitDialog()
{
    const zel::RedBlueRequest defaults;
    Controls().SetText(IDC_RB_FACTOR, zel::FormatFloat(defaults.factor));
    Controls().SetText(IDC_RB_BACKGROUND, std::to_string(defaults.background));
    Controls().SetCheck(IDC_RB_SINGLE, defaults.singleImage);
}

void CRedJBlueDlg::Browse(int edit)
{
    // A cancelled picker leaves the edit as it was.
    if (const std::optional<std::string> path = prompts_.OpenFile({}, zel::kRawFileFilter))
        Controls().SetText(edit, *path);
}

void CRedJBlueDlg::OnBrowseRed() { Browse(IDC_RB_RED_PATH); }
void CRedJBlueDlg::OnBrowseBlue() { Browse(IDC_RB_BLUE_PATH); }

bool CRedJBlueDlg::OnOK()
{
    zel::RedBlueRequest r;
    r.redPath = Controls().GetText(IDC_RB_RED_PATH);
    r.bluePath = Controls().GetText(IDC_RB_BLUE_PATH);
    r.factor = zel::LeadingFloat(Controls().GetText(IDC_RB_FACTOR));
    r.singleImage = Controls().IsChecked(IDC_RB_SINGLE);
    r.background = zel::LeadingInteger(Controls().GetText(IDC_RB_BACKGROUND));
    // The combined frame is written into raw_frame_, the width_ by height_ span given at
    // construction.
    return zel::CombineRedBlueFiles(r, width_, height_, raw_frame_, prompts_, log_);
}

CDLGSOP::CDLGSOP(QWidget* parent) : dialog_(zel::res::SeriesInfoDialog(), parent) {}

int CDLGSOP::DoModal() { return dialog_.DoModal(); }
