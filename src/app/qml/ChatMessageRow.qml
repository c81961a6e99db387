import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// One transcript row, drawn by its kind (and, for text, its role): the user's words in a
// bubble, other text as Markdown with a copy button, tool rows, a plan, a reflection. It reads
// only the row's own roles, so any list of the same rows can use it.
Item {
    id: root

    required property string role
    required property string kind
    required property string text
    required property string fullText
    required property string name
    required property string input
    required property string content
    required property var result
    required property bool isError
    required property bool isDone
    // False in the transcript, which leads the keyboard from row to row itself.
    property bool tabStops: true

    readonly property bool isUser: kind === "text" && role === "user"
    // The text the context menus copy.
    readonly property string copyText: fullText
    readonly property string resultText: kind === "toolResult" ? content
                                       : (kind === "toolActivity" && result !== null && result !== undefined ? String(result) : "")

    // A screen reader (and the desktop walkthrough) reads the transcript row by row.
    Accessible.role: Accessible.ListItem
    // A tool row reads as it shows ("Opened os-release"), not by the tool's inner name.
    Accessible.name: kind === "text" ? (isUser ? "You: " : "Kestrune: ") + text.substring(0, 80)
                   : kind === "reflection" ? text
                   : kind === "plan" ? qsTr("Plan")
                   : (toolLoader.item && toolLoader.item.description.phrase.length > 0
                                        ? toolLoader.item.description.phrase : name)
    // A failed or refused call's reason ("Error: Tool execution denied by user.").
    Accessible.description: toolLoader.item ? toolLoader.item.description.detail : ""

    implicitWidth: 400
    implicitHeight: {
        for (const loader of [userLoader, assistantLoader, toolLoader, planLoader, reflectionLoader]) {
            if (loader.active && loader.item)
                return loader.item.implicitHeight
        }
        return 0
    }

    // Gives the row's control the focus, for a list that stops at it: a plan's toggle.
    function focusStop(reason) {
        if (planLoader.item)
            planLoader.item.toggle.forceActiveFocus(reason)
    }

    // The whole stored text: a long message of the user's shows only its start.
    function copyPlain() { copy(TextCopier.plainText(root.fullText)) }
    function copyRaw() { copy(root.fullText) }
    function copy(text) {
        TextCopier.copyPlainText(text)
        Outcomes.say(root, qsTr("Copied"))
    }

    Loader {
        id: userLoader
        width: parent.width
        active: root.isUser
        sourceComponent: userBubbleComponent
    }
    Loader {
        id: assistantLoader
        width: parent.width
        active: root.kind === "text" && !root.isUser
        sourceComponent: assistantTextComponent
    }
    Loader {
        id: toolLoader
        width: parent.width
        active: root.kind === "toolCall" || root.kind === "toolResult" || root.kind === "toolActivity"
        sourceComponent: toolRowComponent
    }
    Loader {
        id: planLoader
        width: parent.width
        active: root.kind === "plan"
        sourceComponent: planRowComponent
    }
    Loader {
        id: reflectionLoader
        width: parent.width
        active: root.kind === "reflection"
        sourceComponent: reflectionComponent
    }

    // A row's context menu, made when it is first asked for: most rows never show theirs, and
    // a menu is a popup of several items.
    property QtObject contextMenu: null
    property Component contextMenuMadeBy: null
    function popupMenu(component) {
        if (contextMenuMadeBy !== component) {
            if (contextMenu)
                contextMenu.destroy()
            contextMenu = component.createObject(root)
            contextMenuMadeBy = component
        }
        contextMenu.popup()
    }
    // "Copy Message" and "Copy as Markdown" of a text row.
    Component {
        id: messageMenu
        Menu {
            objectName: "messageMenu"
            MenuItem {
                objectName: "copyMessageItem"
                text: qsTr("Copy Message")
                onTriggered: root.copyPlain()
            }
            MenuItem {
                objectName: "copyMarkdownItem"
                text: qsTr("Copy as Markdown")
                onTriggered: root.copyRaw()
            }
        }
    }

    Component {
        id: userBubbleComponent
        Item {
            implicitHeight: bubble.height

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.popupMenu(messageMenu)
            }

            Text {
                id: measure
                visible: false
                text: root.text
                font: Theme.body
                textFormat: Text.PlainText
            }
            Rectangle {
                id: bubble
                objectName: "userBubble"
                anchors.right: parent.right
                width: Math.min(measure.implicitWidth + 28 + 1, Math.max(60, parent.width - 60))
                height: userText.implicitHeight + 18
                radius: 16
                color: ChatColors.alpha(Theme.accent, 0.10)

                Rectangle { // a faint shadow under the bubble
                    z: -1
                    anchors.fill: parent
                    anchors.topMargin: 1
                    anchors.bottomMargin: -1
                    radius: parent.radius
                    color: Qt.rgba(0, 0, 0, 0.04)
                }
                TextEdit {
                    id: userText
                    objectName: "userText"
                    x: 14
                    y: 9
                    width: parent.width - 28
                    text: root.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Theme.body
                    color: Theme.primaryText
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.accentText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.text
                }
            }
        }
    }

    Component {
        id: assistantTextComponent
        Item {
            id: assistant
            implicitHeight: markdown.implicitHeight

            HoverHandler { id: hover }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.popupMenu(messageMenu)
            }

            Rectangle {
                id: bar
                width: 2
                height: parent.height
                radius: 1
                color: ChatColors.alpha(Theme.accent, 0.35)
            }
            MarkdownTextView {
                id: markdown
                objectName: "assistantText"
                anchors.left: bar.right
                anchors.leftMargin: 8
                width: Math.min(720, Math.max(0, assistant.width - 10 - 28))
                text: root.text
            }
            Button {
                id: copyButton
                objectName: "copyButton"
                anchors.top: parent.top
                anchors.right: parent.right
                padding: 4
                flat: true
                visible: opacity > 0
                opacity: hover.hovered ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                Accessible.name: qsTr("Copy message")
                ThemedToolTip {
                shown: copyButton.hovered
                text: qsTr("Copy message")
            }
                property bool copied: false

                background: Item {}
                contentItem: Rectangle {
                    implicitWidth: 22
                    implicitHeight: 22
                    radius: 4
                    color: ChatColors.alpha(Theme.controlBackground, 0.85)
                    Icon {
                        objectName: "copyIcon"
                        anchors.centerIn: parent
                        name: copyButton.copied ? "checkmark" : "doc.on.doc"
                        color: Theme.secondaryText
                        size: 12
                    }
                }
                onClicked: {
                    root.copyPlain()
                    copied = true
                    copiedTimer.restart()
                }
                Timer {
                    id: copiedTimer
                    objectName: "copiedTimer"
                    interval: TextCopier.copyConfirmation()
                    onTriggered: copyButton.copied = false
                }
            }
        }
    }

    Component {
        id: toolRowComponent
        Rectangle {
            id: tool
            readonly property bool done: root.kind !== "toolActivity" || root.isDone
            readonly property bool failed: done && root.kind !== "toolCall" && root.isError
            readonly property var description: root.kind === "toolCall"
                ? ToolPhrases.describe(root.name, root.input, null, false, true)
                : root.kind === "toolResult"
                  ? ToolPhrases.describe(root.name, "", root.content, root.isError, true)
                  : ToolPhrases.describe(root.name, root.input, root.result, root.isError, root.isDone)

            objectName: "toolRow"
            implicitHeight: toolLayout.implicitHeight + 12
            radius: 8
            color: ChatColors.alpha(Theme.primaryText, 0.07 * 0.65)
            border.width: 0.5
            border.color: ChatColors.alpha(Theme.primaryText, 0.10 * 0.65)

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: root.popupMenu(resultMenu)
            }
            Component {
                id: resultMenu
                Menu {
                    objectName: "resultMenu"
                    MenuItem {
                        objectName: "copyResultItem"
                        text: qsTr("Copy Result")
                        visible: root.resultText.length > 0
                        height: visible ? implicitHeight : 0
                        onTriggered: root.copy(root.resultText)
                    }
                }
            }

            RowLayout {
                id: toolLayout
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 8

                Icon {
                    objectName: "toolSymbol"
                    Layout.preferredWidth: 14
                    name: ViewEnvironment.hasSymbol(tool.description.symbol) ? tool.description.symbol : "bolt"
                    color: !tool.done ? ChatColors.orange : (tool.failed ? ChatColors.red : Theme.secondaryText)
                    size: 12
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        objectName: "toolPhrase"
                        Layout.fillWidth: true
                        text: tool.description.phrase
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.caption
                        color: tool.done ? Theme.secondaryText : Theme.primaryText
                    }
                    Text {
                        objectName: "toolDetail"
                        Layout.fillWidth: true
                        visible: tool.description.detail.length > 0
                        text: tool.description.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.caption2
                        color: Theme.tertiaryText
                    }
                }
                Item {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    Icon {
                        objectName: "toolSpinner"
                        anchors.centerIn: parent
                        name: "arrow.triangle.2.circlepath"
                        color: Theme.secondaryText
                        size: 12
                        visible: !tool.done
                        RotationAnimation on rotation {
                            running: !tool.done
                            loops: Animation.Infinite
                            from: 0
                            to: 360
                            duration: 1000
                        }
                    }
                    Icon {
                        objectName: "toolStatus"
                        anchors.centerIn: parent
                        name: tool.failed ? "xmark.circle.fill" : "checkmark.circle.fill"
                        color: ChatColors.alpha(tool.failed ? ChatColors.red : ChatColors.green, 0.6)
                        size: 12
                        visible: tool.done
                        scale: tool.done ? 1 : 0.00001
                        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.OutBack } }
                    }
                }
            }
        }
    }

    Component {
        id: planRowComponent
        ColumnLayout {
            id: plan
            property bool expanded: false
            readonly property Item toggle: planToggle
            spacing: 0

            AbstractButton {
                id: planToggle
                objectName: "planToggle"
                focusPolicy: root.tabStops ? Qt.StrongFocus : Qt.ClickFocus
                Layout.topMargin: 2
                Accessible.name: qsTr("Plan")
                Accessible.role: Accessible.Button
                onClicked: plan.expanded = !plan.expanded
                contentItem: Row {
                    spacing: 5
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: plan.expanded ? "\u25BE" : "\u25B8"
                        color: Theme.secondaryText
                        font: Theme.caption
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "list.bullet"
                        color: ChatColors.alpha(ChatColors.indigo, 0.6)
                        size: 11
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Plan")
                        color: ChatColors.alpha(ChatColors.indigo, 0.7)
                        font: Theme.caption
                    }
                }
                background: Rectangle {
                    color: "transparent"
                    radius: 4
                    border.width: planToggle.visualFocus ? 2 : 0
                    border.color: Theme.focusRing
                }
            }
            TextEdit {
                objectName: "planText"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.leftMargin: 2
                Layout.bottomMargin: 2
                visible: plan.expanded
                text: root.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.caption
                color: Theme.secondaryText
            }
        }
    }

    Component {
        id: reflectionComponent
        Text {
            objectName: "reflectionText"
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.caption2.family
            font.pointSize: Theme.caption2.pointSize
            font.italic: true
            color: Theme.tertiaryText
        }
    }
}
