import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The chat window's first line: the status dot, the conversation's title, the model menu and
// the New Chat, Pin and Activity buttons.
RowLayout {
    id: header

    required property ChatWindowObjects objects
    readonly property ChatViewModel viewModel: objects.viewModel
    readonly property ChatModelMenu modelMenu: objects.modelMenu
    readonly property ChatWindowPin pin: objects.pin
    readonly property color green: ChatColors.green

    spacing: 8
    Layout.leftMargin: 14
    Layout.rightMargin: 14
    Layout.topMargin: 8
    Layout.bottomMargin: 8

    Rectangle {
        objectName: "statusDot"
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: header.viewModel.runs.isStreaming ? header.green
                                            : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.3)
        Behavior on color { ColorAnimation { duration: 400; easing.type: Easing.InOutQuad } }
    }

    Label {
        objectName: "chatTitle"
        textFormat: Text.PlainText
        text: header.viewModel.conversation.title.length > 0 ? header.viewModel.conversation.title : "New Chat"
        font.family: Theme.caption.family
        font.pointSize: Theme.caption.pointSize
        font.weight: Font.Medium
        color: Theme.secondaryText
        elide: Text.ElideRight
        maximumLineCount: 1
        Layout.fillWidth: true
    }

    Item {
        id: menuHolder
        visible: header.modelMenu.label.length > 0
        implicitWidth: modelButton.implicitWidth
        implicitHeight: modelButton.implicitHeight

        HoverHandler { id: menuHover }

        AbstractButton {
            id: modelButton
            objectName: "modelMenuButton"
            anchors.fill: parent
            enabled: !header.viewModel.runs.isStreaming
            opacity: enabled ? 1 : 0.5
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: "Model: " + header.modelMenu.label
            Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) modelButton.clicked() }
            Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) modelButton.clicked() }
            implicitWidth: menuLabel.implicitWidth + 12
            implicitHeight: menuLabel.implicitHeight + 4
            onClicked: {
                if (menuLoader.item && menuLoader.item.opened) {
                    menuLoader.item.close()
                    return
                }
                menuLoader.active = true
                menuLoader.item.popup(modelButton, 0, modelButton.height + 2)
            }

            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.08)
            }
            contentItem: Item {
                RowLayout {
                    id: menuLabel
                    anchors.centerIn: parent
                    spacing: 3
                    Label {
                        objectName: "modelLabel"
                        textFormat: Text.PlainText
                        text: header.modelMenu.label
                        font: Theme.caption2
                        color: Theme.tertiaryText
                    }
                    Icon {
                        name: "chevron.up.chevron.down"
                        size: 7
                        color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.3)
                    }
                }
            }
        }

        ThemedToolTip {
            objectName: "modelMenuHelp"
            text: header.viewModel.runs.isStreaming ? "Cannot switch models while the agent is responding" : ""
            shown: menuHover.hovered
        }

        // The menu, a row for every model, is made when it opens: built hidden in every chat
        // window, its rows told a screen reader of each change nobody could see.
        Loader {
            id: menuLoader
            function release() {
                if (item && !item.visible)
                    active = false
            }
            active: false
            sourceComponent: Component {
                Menu {
                    id: modelMenu
                    objectName: "modelMenu"
                    // Gone once closed; made anew at the next opening.
                    onClosed: Qt.callLater(menuLoader.release)

                    Instantiator {
                        model: header.modelMenu.items
                        onObjectAdded: (index, object) => modelMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => modelMenu.removeItem(object)

                        delegate: MenuItem {
                            id: entry
                            required property var modelData
                            required property int index
                            readonly property string kind: modelData.kind
                            readonly property bool selected: kind === "row" && modelData.selected === true

                            objectName: kind === "row" ? "modelRow:" + modelData.providerId + ":" + modelData.modelId
                                                       : "modelMenuEntry" + index
                            enabled: kind === "row"
                            text: kind === "divider" ? "" : modelData.title
                            implicitHeight: kind === "divider" ? 9 : (kind === "header" ? 24 : 26)
                            Accessible.name: kind === "row" ? (selected ? "Selected: " : "") + modelData.title : text
                            onTriggered: {
                                // Closed first: the choice rebuilds the menu's rows, this one too, and a
                                // rebuilt row can no longer tell its menu to close.
                                const providerId = modelData.providerId
                                const modelId = modelData.modelId
                                const button = modelButton
                                modelMenu.close()
                                header.modelMenu.select(providerId, modelId)
                                // Said once the button names the choice and has the keys back.
                                Qt.callLater(() => Outcomes.say(button, button.Accessible.name))
                            }

                            indicator: Item {}
                            arrow: Item {}
                            background: Rectangle {
                                color: entry.kind === "row" && entry.highlighted ? Theme.hover : "transparent"
                            }
                            contentItem: Item {
                                implicitWidth: rowContent.implicitWidth + 16
                                Rectangle {
                                    visible: entry.kind === "divider"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width
                                    height: 1
                                    color: Theme.divider
                                }
                                RowLayout {
                                    id: rowContent
                                    visible: entry.kind !== "divider"
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: entry.kind === "header" ? 4 : 0
                                    spacing: 6
                                    Icon {
                                        visible: entry.kind === "row"
                                        name: "checkmark"
                                        size: 12
                                        color: entry.selected ? Theme.primaryText : "transparent"
                                    }
                                    Label {
                                        textFormat: Text.PlainText
                                        text: entry.text
                                        font.family: Theme.body.family
                                        font.pointSize: entry.kind === "header" ? Theme.caption.pointSize : Theme.body.pointSize
                                        font.weight: entry.kind === "header" ? Font.DemiBold : Font.Normal
                                        color: entry.kind === "header" ? Theme.secondaryText : Theme.primaryText
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    ChatIconButton {
        objectName: "newChatButton"
        richTooltip: newChatCard
        symbol: "plus.message"
        help: "New Chat"
        Accessible.name: "New chat"
        onClicked: NotificationCenter.post("openCommandPalette", undefined, { "forceNew": true })
        RichTooltip {
            id: newChatCard
            title: "New Chat"
            body: "Open a fresh conversation window. Great for running multiple tasks in parallel."
            icon: "plus.message"
        }
    }

    ChatIconButton {
        objectName: "pinButton"
        richTooltip: pinCard
        symbol: header.pin.pinned ? "pin.fill" : "pin"
        symbolColor: header.pin.pinned ? Theme.accent : Theme.secondaryText
        help: header.pin.pinned ? "Unpin window" : "Keep on top"
        Accessible.name: header.pin.pinned ? "Unpin window" : "Pin window"
        onClicked: header.pin.toggle()
        RichTooltip {
            id: pinCard
            title: header.pin.pinned ? "Unpin Window" : "Pin Window"
            body: "Keep this chat floating above all other windows so you can reference it while working."
            icon: "pin"
        }
    }

    ChatIconButton {
        objectName: "activityButton"
        richTooltip: activityCard
        symbol: "clock.badge.checkmark"
        help: "Activity"
        Accessible.name: "View activity"
        onClicked: NotificationCenter.post("openActivity")
        RichTooltip {
            id: activityCard
            title: "Activity"
            body: "View a full timeline of task runs with tool calls, token usage, and duration."
            icon: "clock.badge.checkmark"
        }
    }
}
