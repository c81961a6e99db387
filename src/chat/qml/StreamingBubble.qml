import QtQuick
import QtQuick.Layouts
import Kestrune

// The reply as it streams in, rendered as Markdown with a blinking cursor beside its last line.
// The document is fed the view model's deltas, so a long reply is not parsed again per piece.
Item {
    id: root

    required property ChatViewModel viewModel

    objectName: "streamingBubble"
    implicitHeight: Math.max(markdown.implicitHeight, cursor.implicitHeight)

    Rectangle {
        id: bar
        width: 2
        height: parent.height
        radius: 1
        color: ChatColors.alpha(Theme.accent, 0.35)
    }

    MarkdownTextView {
        id: markdown
        objectName: "streamingText"
        anchors.left: bar.right
        anchors.leftMargin: 8
        width: Math.min(implicitWidth, 720, Math.max(0, root.width - 8 - 2 - cursor.width - 24))
        Component.onCompleted: document.text = root.viewModel.streamingText
    }

    StreamingCursor {
        id: cursor
        anchors.left: markdown.right
        anchors.bottom: markdown.bottom
    }

    Connections {
        target: root.viewModel
        function onStreamingTextAppended(delta) {
            // The bubble may have been made by this very delta and read it already.
            if (markdown.document.text.length < root.viewModel.streamingText.length)
                markdown.document.append(delta)
        }
        function onStreamingTextReset() { markdown.document.clear() }
    }
}
