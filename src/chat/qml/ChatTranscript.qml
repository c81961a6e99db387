import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// Stand-in: the rows' text in a scrolling list, and the text streaming now.
ListView {
    id: root

    required property ChatViewModel viewModel

    function scrollToEnd() { positionViewAtEnd() }

    clip: true
    spacing: 6
    model: viewModel.rows
    delegate: Text {
        required property var model
        width: ListView.view.width - 28
        x: 14
        wrapMode: Text.Wrap
        color: Theme.primaryText
        font: Theme.body
        text: model.role + ": " + (model.kind === "text" ? model.text : model.name + " " + (model.result === null || model.result === undefined ? "" : model.result))
    }
    footer: Text {
        x: 14
        width: root.width - 28
        wrapMode: Text.Wrap
        color: Theme.primaryText
        font: Theme.body
        text: root.viewModel.streamingText
    }
}
