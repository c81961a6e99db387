import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// Stand-in: the run finished.
Label {
    required property ChatViewModel viewModel
    text: "Task completed"
    color: Theme.primaryText
}
