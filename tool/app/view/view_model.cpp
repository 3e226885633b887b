// Model selection and the capture pattern: the geometry of the selected model,
// the frame buffers sized from it and the selected-model file.
#include "globals.h"
#include "gui_thread.h"
#include "mainfrm.h"
#include "res/resource.h"
#include "view.h"
#include "view_canvas.h"

void CZelViewView::ApplyModelGeometry(int model_index) { zel::ApplyModelGeometry(geometry_, model_index); }

void CZelViewView::AllocateFrameBuffers()
{
    std::lock_guard lock(map_mutex_);  // no mapping or paint meanwhile
    buffers_.Reallocate(geometry_);
}

void CZelViewView::FreeFrameBuffers()
{
    std::lock_guard lock(map_mutex_);
    buffers_.Free();
}

bool CZelViewView::RunActive() const
{
    // The capture worker holds the state at 1; every run locks the controls
    // (the idle flag is 0) until it ends.
    return zel::CaptureState.load() == 1 || frame_.Flags().idle.load() == 0;
}

void CZelViewView::ShowFrameSize()
{
    Panel().SetText(IDC_FRAME_WIDTH, geometry_.widthText);
    Panel().SetText(IDC_FRAME_HEIGHT, geometry_.heightText);
    Panel().SetText(IDC_EFFECTIVE_WIDTH, geometry_.widthText);
    Panel().SetText(IDC_EFFECTIVE_HEIGHT, geometry_.heightText);
}

void CZelViewView::LoadCurrentProduct()
{
    switch (zel::LoadCurrentProduct(start_folder_, model_name_)) {
    case zel::ProductFileStatus::Ok: break;
    case zel::ProductFileStatus::CreateFailed: prompter_.Message(zel::kMsgModelFileCreateFailed); break;
    case zel::ProductFileStatus::ReadFailed: prompter_.Message(zel::kMsgModelFileReadFailed); break;
    }
}

void CZelViewView::SelectModel()
{
    const int selected = Panel().GetCurSel(IDC_MODEL);
    if (!IsDeviceOpen() || RunActive() || selected < 0) {
        // The buffers stay as they are while a run uses them.
        if (!IsDeviceOpen())
            prompter_.Message(zel::kMsgDeviceNotOpenForModel);
        Panel().SelectString(IDC_MODEL, model_name_);
        return;
    }
    FreeFrameBuffers();
    Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternWhole);
    model_name_ = Panel().GetLBText(IDC_MODEL, selected);
    geometry_ = zel::SelectModelGeometry(selected);
    geometry_.modelName = model_name_;
    AllocateFrameBuffers();
    ShowFrameSize();
    Redisplay();

    if (!zel::SaveCurrentProduct(start_folder_, model_name_)) {
        prompter_.Message(zel::kMsgModelFileSaveFailed);
        return;
    }
    SendSizeSetting();
}

void CZelViewView::OnCapturePatternChange()
{
    if (RunActive()) {
        Panel().SetCurSel(IDC_CAPTURE_PATTERN, geometry_.capturePattern);
        return;
    }
    ApplyCapturePattern();
}

void CZelViewView::ApplyCapturePattern()
{
    // A worker switches the pattern before it captures; the buffers are
    // reallocated on the GUI thread while the worker waits.
    zel::ui::RunOnGui([this] {
        zel::ApplyCapturePattern(geometry_, Panel().GetCurSel(IDC_CAPTURE_PATTERN));
        AllocateFrameBuffers();
        Canvas().Invalidate();
    });
}
