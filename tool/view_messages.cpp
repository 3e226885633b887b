// The view's message map: which handler serves which panel control and menu
// command. Commands listed with OnNothing exist but have no effect.
#include "res/resource.h"
#include "view.h"

namespace {

using zel::ui::Notify;
using V = CZelViewView;

constexpr ViewMessage kMessageMap[] = {
    // The module connection and the manual page exchange.
    {IDC_RESTART_USB, Notify::Clicked, &V::RestartDevice},
    {IDC_SEND, Notify::Clicked, &V::SendHexText},
    {IDC_OPEN_CLOSE, Notify::Clicked, &V::ToggleDevice},
    {IDC_RECEIVE, Notify::Clicked, &V::ReceivePages},

    // Sensor shape: menu and panel call the same handlers.
    {ID_SHAPE_ROUND, Notify::Clicked, &V::OnShapeRound},
    {ID_SHAPE_RACETRACK, Notify::Clicked, &V::OnShapeRacetrack},
    {IDC_RADIO_ROUND, Notify::Clicked, &V::OnShapeRound},
    {IDC_RADIO_RACETRACK, Notify::Clicked, &V::OnShapeRacetrack},

    // Noise analysis and the analysis dialogs.
    {IDC_NOISE, Notify::Clicked, &V::OnNoiseAnalysis},
    {ID_NOISE, Notify::Clicked, &V::OnNoiseMenu},
    {IDC_HISTOGRAM, Notify::Clicked, &V::OnHistogram},
    {ID_HISTOGRAM, Notify::Clicked, &V::OnHistogramMenu},
    {IDC_RED_BLUE, Notify::Clicked, &V::OnRedBlueImages},
    {ID_SERIES_INFO, Notify::Clicked, &V::OnSeriesInfo},

    // No effect.
    {ID_COMMAND_32789, Notify::Clicked, &V::OnNothing},
    {ID_COMMAND_32792, Notify::Clicked, &V::OnNothing},
    {ID_COMMAND_32796, Notify::Clicked, &V::OnNothing},
    {IDC_STOP_CAPTURE, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1003, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1014, Notify::Clicked, &V::OnNothing},
    {IDC_RADIO_FOUR, Notify::Clicked, &V::OnNothing},
    {IDC_TOUCH, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1067, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1118, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1119, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1122, Notify::Clicked, &V::OnNothing},
};

}  // namespace

std::span<const ViewMessage> CZelViewView::MessageMap() { return kMessageMap; }
