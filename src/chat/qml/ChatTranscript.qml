import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// The middle of a chat window: the rows, one transient row at the end while the agent answers
// (typing dots, then the streaming reply), the "Latest" button, and the empty state of a chat
// without rows. While following, the list keeps its end in view through every change of its
// content or size, in the same layout pass, so no frame shows it elsewhere. Only the user's
// own scrolling stops following (and scrolling back to the end resumes it); a send, "Latest"
// and the window coming forward make it follow again.
Item {
    id: root

    required property ChatViewModel viewModel

    readonly property bool empty: viewModel.rows.count === 0 && !viewModel.isStreaming
    // The distance of the list's end below the visible area.
    readonly property real distanceToEnd: list.contentHeight + list.originY - list.contentY - list.height
    property bool latestShown: false
    property bool following: true
    // A drag, a flick, the wheel or the scroll bar: the list's own clamping and re-layout are not.
    readonly property bool userScrolling: list.dragging || list.flicking || list.moving || scrollBar.pressed
    // Delegates made so far (a long transcript must build only those near the view).
    property int delegatesBuilt: 0

    // Brings the end into view at once and follows from there (a send, "Latest", the window
    // coming forward).
    function scrollToEnd() {
        following = true
        list.positionViewAtEnd()
        afterLayout.request()
    }
    // While following, puts the end of the list at the bottom of the view. Runs once the list's
    // layout of this frame is done (its origin and height then agree); a move that builds rows
    // near the end lays out again and brings another pass. Until the last row is built the end
    // is an estimate from the rows built so far, so the view walks there a screen at a time:
    // a longer jump, or re-placing the view at an index, drops the rows in view, and a long
    // answer dropped and built again grows anew and pushes the end away once more.
    function keepEnd() {
        if (following && !userScrolling && list.visible) {
            const end = Math.max(list.originY, list.originY + list.contentHeight - list.height)
            if (list.count > 0 && !list.itemAtIndex(list.count - 1)) {
                list.contentY = Math.min(end, list.contentY + list.height)
                afterLayout.request() // the next screen
            } else if (Math.abs(list.contentY - end) > 0.5) {
                list.contentY = end
            }
        }
        updateLatest()
    }
    function updateLatest() {
        latestShown = TranscriptSupport.jumpToLatestVisible(distanceToEnd, latestShown)
    }
    // The user moved the list: it follows again once they bring its end back into view.
    function userMoved() {
        following = distanceToEnd <= TranscriptSupport.followWithin
        updateLatest()
    }

    objectName: "chatTranscript"
    // The visible area of the conversation, for a screen reader's geometry (the list itself
    // reports none).
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Transcript")

    Connections {
        target: root.viewModel
        function onScrollTokenChanged() { afterLayout.request() }
        function onIsStreamingChanged() {
            if (root.viewModel.isStreaming) // a send
                root.scrollToEnd()
        }
    }
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onActiveChanged() {
            if (root.Window.window.active)
                root.viewModel.refreshEmptyState()
        }
    }

    EmptyChatState {
        anchors.fill: parent
        anchors.margins: 8
        visible: root.empty
        viewModel: root.viewModel
    }

    ListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        visible: !root.empty
        clip: true
        model: TranscriptModel { viewModel: root.viewModel }
        spacing: 16
        reuseItems: false
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Conversation")
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            policy: ScrollBar.AsNeeded
            onPressedChanged: if (!pressed) root.userMoved()
        }

        header: Item { width: list.width; height: 14 }
        footer: Item { width: list.width; height: 14 }
        delegate: Item {
            id: slot

            required property var model
            required property string kind
            readonly property bool isTransient: kind === "streaming" || kind === "thinking"

            objectName: isTransient ? "transientRow" : "transcriptRow"
            x: 16
            // The reply as it streams keeps clear of the trailing edge.
            width: list.width - 32 - (isTransient ? 24 : 0)
            height: content.item ? content.item.implicitHeight : 0
            Component.onCompleted: root.delegatesBuilt++

            Loader {
                id: content
                width: parent.width
                sourceComponent: slot.kind === "streaming" ? bubble : slot.kind === "thinking" ? dots : row
            }
            Component {
                id: row
                ChatMessageRow {
                    role: slot.model.role
                    kind: slot.kind
                    text: slot.model.text
                    fullText: slot.model.fullText
                    name: slot.model.name
                    input: slot.model.input
                    content: slot.model.content
                    result: slot.model.result
                    isError: slot.model.isError
                    isDone: slot.model.isDone
                }
            }
        }

        onContentYChanged: root.userScrolling ? root.userMoved() : root.updateLatest()
        onMovementEnded: root.userMoved()
        onContentHeightChanged: afterLayout.request()
        onOriginYChanged: afterLayout.request()
        onHeightChanged: afterLayout.request()
        onVisibleChanged: afterLayout.request()
    }

    AfterLayout {
        id: afterLayout
        onSettled: root.keepEnd()
    }

    Component {
        id: dots
        TypingIndicatorView {}
    }
    Component {
        id: bubble
        StreamingBubble { viewModel: root.viewModel }
    }

    Button {
        id: latest
        objectName: "latestButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 12
        anchors.bottomMargin: 10
        visible: !root.empty && root.viewModel.rows.count > 0 && root.latestShown && !root.following
        // Faint over the rows, so that it hides little of them; clear while pointed at.
        opacity: hovered ? 1 : 0.85
        hoverEnabled: true
        Accessible.name: qsTr("Latest")
        ThemedToolTip {
            shown: latest.hovered
            text: qsTr("Jump to latest message")
        }
        onClicked: root.scrollToEnd()
        leftPadding: 10
        rightPadding: 10
        topPadding: 7
        bottomPadding: 7
        contentItem: Row {
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.down"
                color: Theme.primaryText
                size: 11
            }
            Text {
                text: qsTr("Latest")
                font: Theme.caption
                color: Theme.primaryText
            }
        }
        background: Rectangle {
            radius: height / 2
            color: ChatColors.alpha(Theme.controlBackground, 0.9)
            border.width: latest.visualFocus ? 2 : 1
            border.color: latest.visualFocus ? Theme.focusRing : Theme.divider
        }
    }

    Component.onCompleted: Qt.callLater(root.scrollToEnd)
}
