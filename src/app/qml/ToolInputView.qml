import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// The complete input of a tool call: a shell command verbatim, anything else as indented JSON.
// Monospaced and selectable; control and direction characters show as escapes, so what is
// read here is what will run.
Rectangle {
    id: root

    property string toolName
    property var toolInput
    // 0 shows every line; otherwise the view is this many lines high and scrolls.
    property int collapsedLines: 8
    // Whether a listener reaches the text by the keys (an approval card whose one line does
    // not already say it all): its owner then moves the keys to `field`, and the text is read
    // out whole as it takes them.
    property bool readByKeys: false
    readonly property Item field: inputText

    readonly property string shownText: ToolApprovalSummary.fullInput(toolName, toolInput === undefined ? "" : toolInput)
    readonly property real lineHeight: metrics.height

    objectName: "toolInputView"
    implicitWidth: 400
    implicitHeight: (collapsedLines > 0 ? Math.min(inputText.implicitHeight, collapsedLines * lineHeight + 12)
                                        : inputText.implicitHeight) + 2
    radius: 6
    color: ChatColors.alpha(Theme.background, 0.7)
    border.width: 1
    border.color: Theme.divider

    FontMetrics {
        id: metrics
        font.family: "monospace"
        font.pointSize: Theme.caption.pointSize
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        ScrollBar.vertical: ScrollBar {
            parent: scroller
            x: scroller.mirrored ? 0 : scroller.width - width
            y: scroller.topPadding
            height: scroller.availableHeight
            policy: ScrollBar.AlwaysOn
            // With nothing to scroll it is no control: a reader reviewing the screen would stop
            // at it beside the input and say "blank".
            Accessible.ignored: size >= 1.0
        }
        // The lines wrap: never wider than the view, so no bar (an unseen one still reads "blank").
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        TextArea {
            id: inputText
            objectName: "toolInputText"
            text: root.shownText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            // Text, not a control: the natural Tab order goes past it (its owner brings the
            // keys here when it is to be heard), and the arrows then move through its lines.
            activeFocusOnTab: false
            selectByKeyboard: root.readByKeys
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pointSize: Theme.caption.pointSize
            color: Theme.primaryText
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            padding: 6
            rightPadding: 14
            background: Item {}
            // A reader says a field's current line as it takes the keys (here none, the caret
            // being hidden): this one says it all in its name. Not in its description, which the
            // control sets to its placeholder whenever a reader starts listening.
            Accessible.name: root.readByKeys ? qsTr("Tool input: %1").arg(root.shownText) : qsTr("Tool input")
            Accessible.focusable: root.readByKeys
        }
    }
}
