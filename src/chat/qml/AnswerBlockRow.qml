import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// One block of an answer as a row of its own in the transcript, so a long answer builds only
// the blocks in view: the accent bar beside it, the message's copy button and context menu, and
// the blinking cursor after the last block of a reply still arriving. A screen reader reads the
// block as the plain text a person sees, the answer's first block introduced by who wrote it.
Item {
    id: root

    property string messageId
    property string messageText // the whole answer as written, for copying
    property bool streaming
    property int blockIndex
    property int blockCount
    property string plainText
    // Whether the pointer is over any block of this answer (the copy button shows then).
    property bool messageHovered
    readonly property bool hovered: hover.hovered
    readonly property alias block: view

    signal linkActivated(string link)
    // The answer's context menu ("Copy Message", "Copy as Markdown"): one for the transcript.
    signal menuRequested()

    Accessible.role: Accessible.ListItem
    Accessible.name: (blockIndex === 0 ? qsTr("Kestrune: ") : "") + plainText

    implicitWidth: 400
    implicitHeight: Math.max(view.implicitHeight, cursorLoader.height)

    function copyPlain() { ChatSupport.copyPlainText(TranscriptSupport.plainText(root.messageText)) }

    HoverHandler { id: hover }
    TapHandler {
        enabled: !root.streaming
        acceptedButtons: Qt.RightButton
        onTapped: root.menuRequested()
    }

    Rectangle {
        id: bar
        width: 2
        // Through the gap to the next block of the same answer, so the bar reads as one.
        height: parent.height + (root.blockIndex < root.blockCount - 1 ? 6 : 0)
        radius: 1
        color: ChatColors.alpha(Theme.accent, 0.35)
    }

    MarkdownBlockView {
        id: view
        objectName: root.streaming ? "streamingBlock" : "answerBlock"
        x: 10
        width: Math.min(720, Math.max(0, root.width - 10 - (root.streaming ? cursorLoader.width + 4 : 28)))
        onLinkActivated: link => root.linkActivated(link)
    }

    Loader {
        id: cursorLoader
        active: root.streaming && root.blockIndex === root.blockCount - 1
        x: view.x + Math.min(view.width, view.implicitWidth) + 2
        anchors.bottom: view.bottom
        sourceComponent: StreamingCursorView {}
    }

    Loader {
        anchors.top: parent.top
        anchors.right: parent.right
        active: !root.streaming && root.blockIndex === 0
        sourceComponent: Button {
            id: copyButton
            objectName: "copyButton"
            padding: 4
            flat: true
            // Kept in the focus chain while faded out, so the keyboard reaches it.
            opacity: root.messageHovered || hovered || visualFocus ? 1 : 0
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
                border.width: copyButton.visualFocus ? 2 : 0
                border.color: Theme.focusRing
                Icon {
                    objectName: "copyIcon"
                    anchors.centerIn: parent
                    name: copyButton.copied ? "checkmark" : "doc.on.doc"
                    color: Theme.secondaryText
                    size: 12
                }
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: {
                root.copyPlain()
                copied = true
                copiedTimer.restart()
            }
            Timer {
                id: copiedTimer
                objectName: "copiedTimer"
                interval: TranscriptSupport.copyConfirmation()
                onTriggered: copyButton.copied = false
            }
        }
    }
}
