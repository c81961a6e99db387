import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// Shows the global shortcut and records a new one: click, then press the keys. Escape cancels;
// the clear button stores "no shortcut". The shortcut does not fire while recording.
RowLayout {
    id: recorder

    required property QtObject viewModel

    spacing: Theme.spacingXS

    Button {
        id: field
        objectName: "shortcutField"
        enabled: recorder.viewModel.hotKeyAvailable
        focusPolicy: Qt.StrongFocus
        Accessible.name: "Shortcut: " + contentText.text
        Layout.preferredWidth: 170

        contentItem: Text {
            id: contentText
            objectName: "shortcutText"
            textFormat: Text.PlainText
            text: recorder.viewModel.recording ? "Type shortcut…"
                  : (recorder.viewModel.shortcut.length > 0 ? recorder.viewModel.shortcut : "None")
            font: Theme.body
            color: recorder.viewModel.recording || recorder.viewModel.shortcut.length === 0
                   ? Theme.secondaryText : Theme.primaryText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            implicitHeight: 26
            radius: Theme.cornerRadius + 2
            color: Theme.controlBackground
            border.width: recorder.viewModel.recording ? 2 : 1
            border.color: recorder.viewModel.recording ? Theme.focusRing : Theme.divider
            opacity: field.enabled ? 1 : 0.5
        }

        onClicked: {
            field.forceActiveFocus()
            recorder.viewModel.startRecording()
        }
        onActiveFocusChanged: if (!activeFocus) recorder.viewModel.cancelRecording()
        Keys.onPressed: event => {
            if (!recorder.viewModel.recording) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    recorder.viewModel.startRecording()
                    event.accepted = true
                }
                return
            }
            recorder.viewModel.recordKey(event.key, event.modifiers)
            event.accepted = true
        }
        // While recording every key goes to the recorder, shortcuts of the window included.
        Keys.onShortcutOverride: event => event.accepted = recorder.viewModel.recording
    }

    ToolButton {
        objectName: "shortcutClear"
        visible: recorder.viewModel.hotKeyAvailable && recorder.viewModel.shortcut.length > 0
        Accessible.name: "Clear shortcut"
        implicitWidth: 24
        implicitHeight: 24
        contentItem: Icon { name: "xmark.circle"; size: 14; color: Theme.secondaryText }
        background: Item {}
        onClicked: recorder.viewModel.clearShortcut()
    }
}
