import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// The middle of a chat window: the rows, one transient row at the end while the agent answers
// (typing dots, then the streaming reply), the "Latest" button, and the empty state of a chat
// without rows. The list follows new content only while its end is in view; a send or
// "Latest" makes it follow again.
Item {
    id: root

    required property ChatViewModel viewModel

    readonly property bool empty: viewModel.rows.count === 0 && !viewModel.isStreaming
    // The distance of the list's end below the visible area.
    readonly property real distanceToEnd: list.contentHeight + list.originY - list.contentY - list.height
    property bool latestShown: false
    property bool following: true
    property bool selfScrolling: false
    // Delegates made so far (a long transcript must build only those near the view).
    property int delegatesBuilt: 0

    // Brings the end into view at once and follows from there (the window calls this when it
    // gets the focus).
    function scrollToEnd() {
        following = true
        scrollNow()
    }
    function scrollNow() {
        selfScrolling = true
        list.positionViewAtEnd()
        selfScrolling = false
        updateLatest()
    }
    // Follow-up scrolls are throttled: the first request schedules one, later ones join it.
    function requestScroll() {
        if (following && !throttle.running)
            throttle.start()
    }
    function updateLatest() {
        latestShown = TranscriptSupport.jumpToLatestVisible(distanceToEnd, latestShown)
    }

    objectName: "chatTranscript"
    // The visible area of the conversation, for a screen reader's geometry (the list itself
    // reports none).
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Transcript")

    Timer {
        id: throttle
        interval: TranscriptSupport.scrollThrottle()
        onTriggered: if (root.following) root.scrollNow()
    }

    Connections {
        target: root.viewModel
        function onScrollTokenChanged() { root.requestScroll() }
        function onIsStreamingChanged() {
            if (root.viewModel.isStreaming) { // a send
                root.following = true
                root.requestScroll()
            }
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
        model: root.viewModel.rows
        spacing: 16
        reuseItems: false
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Conversation")
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        header: Item { width: list.width; height: 14 }
        delegate: ChatMessageRow {
            x: 16
            width: list.width - 32
            Component.onCompleted: root.delegatesBuilt++
        }
        footer: Item {
            id: footer
            width: list.width
            height: transientRow.height + 14 + (transientRow.height > 0 ? list.spacing : 0)
            Loader {
                id: transientRow
                objectName: "transientRow"
                x: 16
                y: list.count > 0 && height > 0 ? list.spacing : 0
                width: parent.width - 16 - 24
                active: root.viewModel.isStreaming
                sourceComponent: root.viewModel.streamingText.length > 0 ? bubble : dots
                height: active && item ? item.implicitHeight : 0
            }
        }

        onContentYChanged: {
            if (root.selfScrolling)
                return
            root.updateLatest()
            // The user scrolled: follow only while the end stays in view.
            root.following = !root.latestShown
        }
        onContentHeightChanged: {
            if (root.following)
                root.requestScroll()
            else
                root.updateLatest()
        }
        onHeightChanged: root.following ? root.requestScroll() : root.updateLatest()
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
