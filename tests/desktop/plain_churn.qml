// The plain program window churn in Kestrune is compared against: a chat-like window opened by
// Ctrl+N (Kestrune holds Ctrl+Alt+Space for itself while it runs) and closed by Ctrl+W, and from it an eight-tab settings-like window opened by
// Ctrl+comma and closed by Escape, made of Qt Quick's own controls and nothing else.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Window {
    id: tray
    title: "Plain tray"
    width: 200
    height: 80
    visible: true

    Shortcut {
        sequence: "Ctrl+N"
        onActivated: chat.createObject(null).show()
    }

    Component {
        id: chat
        ApplicationWindow {
            id: chatWindow
            title: "Plain chat"
            width: 680
            height: 480
            onClosing: destroy()
            Shortcut { sequence: "Ctrl+W"; onActivated: chatWindow.close() }
            Shortcut { sequence: "Ctrl+,"; onActivated: settings.createObject(null).show() }
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                ListView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    model: ["Good morning.", "What can I do for you today?"]
                    delegate: Label { text: modelData; Accessible.role: Accessible.ListItem }
                }
                RowLayout {
                    Button { text: "Add folder" }
                    Button { text: "Attach file" }
                    TextField { Accessible.name: "Message input"; Layout.fillWidth: true; focus: true }
                    Button { text: "Start voice input" }
                    Button { text: "Send message" }
                }
            }
        }
    }

    Component {
        id: settings
        ApplicationWindow {
            id: settingsWindow
            title: "Plain settings"
            width: 580
            height: 560
            onClosing: destroy()
            Shortcut { sequence: "Escape"; onActivated: settingsWindow.close() }
            header: TabBar {
                id: bar
                Repeater {
                    model: ["General", "Model", "Skills", "Tools", "Browser", "Agent", "Permissions", "Data"]
                    TabButton {
                        required property string modelData
                        text: modelData
                        focus: index === 0
                        Keys.onRightPressed: { bar.currentIndex = (bar.currentIndex + 1) % 8; bar.currentItem.forceActiveFocus() }
                        Keys.onLeftPressed: { bar.currentIndex = (bar.currentIndex + 7) % 8; bar.currentItem.forceActiveFocus() }
                    }
                }
            }
            StackLayout {
                anchors.fill: parent
                anchors.margins: 12
                currentIndex: bar.currentIndex
                Repeater {
                    model: 8
                    ColumnLayout {
                        Label { text: "Section " + (index + 1) }
                        Switch { text: "A setting" }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
        }
    }
}
