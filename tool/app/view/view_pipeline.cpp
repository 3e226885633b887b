// The per-frame pipeline on the view's buffers: the row-baseline levelling
// right after a capture, and the effective window's filters with the two
// 100 x 100 crops. The capture worker calls these for every frame; the panel
// switches are read at every call.
#include "res/resource.h"
#include "view.h"

zel::PipelineSwitches CZelViewView::ReadPipelineSwitches()
{
    zel::ui::ControlRegistry& panel = Panel();
    zel::PipelineSwitches switches;
    switches.twoRows = panel.IsChecked(IDC_TWO_L);
    switches.twoColumns = panel.IsChecked(IDC_TWO_C);
    switches.stripRows = panel.IsChecked(IDC_STRIP_L);
    switches.stripColumns = panel.IsChecked(IDC_STRIP_C);
    switches.sharpen = panel.IsChecked(IDC_SHARP);
    switches.sharpenKernel = panel.GetCurSel(IDC_SHARPEN_KERNEL);
    return switches;
}

void CZelViewView::LevelRowBaseline() { zel::LevelRowBaseline(geometry_, buffers_.raw); }

void CZelViewView::ProcessCutWindow()
{
    const zel::PipelineResult result =
        zel::ProcessCutWindow(ReadPipelineSwitches(), geometry_, buffers_, start_folder_, finger_image_org16_,
                              finger_image16_, spike_count_);
    if (result.processed && !result.cutImage)
        prompter_.Message(result.cutImage.message);
}
