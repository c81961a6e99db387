import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A code block: the code as written in a fixed font, scrolling sideways instead of wrapping,
// with a copy button that shows a check mark for two seconds after copying.
Rectangle {
    id: root

    property string code
    property bool copied: false
    // False in the transcript: the arrow keys reach the copy button there, not Tab.
    property bool standalone: true
    readonly property bool hovering: hover.hovered
    readonly property Item textItem: codeText
    readonly property Item copyControl: copyButton

    radius: 6
    color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0.5)
    clip: true

    // When set, the code is read from this row of the model as it changes (a block that
    // streams), not from `code`.
    property QtObject feedModel: null
    property int feedRow: -1
    // True while code is added: the caret riding at the end moves then, which is no selection.
    readonly property alias appending: feed.appending

    function copyCode() {
        TextCopier.copyPlainText(feed.shownText())
        Outcomes.say(root, qsTr("Copied"))
        copied = true
        resetCopied.restart()
    }

    HoverHandler { id: hover }

    Timer {
        id: resetCopied
        interval: ViewEnvironment.scaled(2000)
        onTriggered: root.copied = false
    }

    // Placed by hand rather than by layouts, which give their items their widths only once they
    // lay themselves out: the code was laid out whole at no width, then again at the block's.
    implicitHeight: scroller.y + scroller.height

    AbstractButton {
        id: copyButton
        objectName: "copyCodeButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 4
        anchors.rightMargin: 4
        padding: 5
        opacity: root.hovering ? 1.0 : 0.6
        Accessible.name: root.copied ? qsTr("Copied") : qsTr("Copy code to clipboard")
        focusPolicy: root.standalone ? Qt.StrongFocus : Qt.ClickFocus
        onClicked: root.copyCode()
        Keys.onReturnPressed: root.copyCode()
        Keys.onEnterPressed: root.copyCode()

        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        contentItem: Icon {
            objectName: "copyCodeIcon"
            name: root.copied ? "checkmark" : "doc.on.doc"
            color: Theme.secondaryText
            size: 12
        }
        background: Rectangle {
            radius: 4
            color: Theme.hover
            border.width: copyButton.visualFocus ? 2 : 0
            border.color: Theme.focusRing
        }
    }

    Rectangle {
        x: 0
        y: scroller.y
        width: 2
        height: scroller.height
        radius: 1
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.4)
    }

    Flickable {
        id: scroller
        x: 2
        y: copyButton.y + copyButton.height
        width: Math.max(0, root.width - 2)
        height: codeText.implicitHeight + (codeBar.visible ? codeBar.height : 0)
        contentWidth: codeText.contentWidth + codeText.leftPadding + codeText.rightPadding
        contentHeight: codeText.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar {
            id: codeBar
            visible: scroller.contentWidth > scroller.width + 1
            policy: ScrollBar.AlwaysOn
        }

        TextEdit {
            id: codeText

            // As the inline text's, in the transcript.
            signal pointerPressed(point at, int modifiers)
            signal pointerMoved(point at)
            signal pointerReleased()

            objectName: "codeText"
            // A width of its own, never its natural width: an unwrapped text without
            // one, or asked for its natural width, lays all its lines out again per
            // change. It is at least as wide as its longest line, so that a press
            // anywhere on the code reaches it, and widens in steps, each a relayout.
            // Before its first layout its lines are guessed at, so that code wider than the
            // block is laid out once, at its width, not first at the block's.
            width: Math.max(scroller.width, widthStep * Math.ceil((Math.max(contentWidth, guessedWidth) + leftPadding + rightPadding) / widthStep))
            readonly property real widthStep: 256
            readonly property real guessedWidth: {
                let longest = 0
                for (const line of root.code.split("\n"))
                    longest = Math.max(longest, line.length)
                return longest * codeMetrics.averageCharacterWidth
            }
            FontMetrics {
                id: codeMetrics
                font: codeText.font
            }
            padding: 8
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: root.standalone
            persistentSelection: !root.standalone
            wrapMode: TextEdit.NoWrap
            color: Theme.primaryText
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            font.family: "monospace"
            font.pointSize: Theme.caption.pointSize
            // In the transcript the block's row names the code.
            Accessible.role: Accessible.Paragraph
            Accessible.name: root.standalone ? root.code : ""

            Component.onCompleted: feed.ready = true

            // Code that grows at its end is added there, so that a block that streams
            // is laid out again only where it grew, not whole per delta.
            TextFeed {
                id: feed
                target: codeText
                text: root.code
                model: root.feedModel
                row: root.feedRow
                role: "blockText"
            }

            PointHandler {
                enabled: !root.standalone
                acceptedButtons: Qt.LeftButton
                onActiveChanged: active ? codeText.pointerPressed(point.scenePosition, point.modifiers)
                                        : codeText.pointerReleased()
                onPointChanged: if (active) codeText.pointerMoved(point.scenePosition)
            }
        }
    }
}
