// The plain window the screen reader's speed in Kestrune is compared against: the same kinds of
// controls as its chat window, Settings and onboarding, and nothing else.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    title: "Plain controls"
    width: 420
    height: 320
    visible: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16

        TextField {
            Accessible.name: "Message"
            Layout.fillWidth: true
            focus: true
        }
        Button {
            text: "Send"
        }
        ButtonGroup {
            id: choices
        }
        RadioButton {
            text: "First choice"
            checked: true
            ButtonGroup.group: choices
        }
        RadioButton {
            text: "Second choice"
            ButtonGroup.group: choices
        }
        CheckBox {
            text: "Remember"
        }
        ComboBox {
            Accessible.name: "Provider"
            model: ["One", "Two"]
        }
    }
}
