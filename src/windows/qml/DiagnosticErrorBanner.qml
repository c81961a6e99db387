import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The chat's error (or the report's outcome), with a tip where one helps, until it is
// dismissed: in the tree as an alert with its words, and said as it shows.
Rectangle {
    id: banner

    required property DiagnosticChat chat

    objectName: "errorBanner"
    visible: banner.chat.hasError
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.chat.errorBannerText
    Connections {
        target: banner.chat
        function onErrorMessageChanged() { Outcomes.say(banner, banner.chat.errorBannerText) }
    }
    implicitHeight: bannerRow.implicitHeight + 16
    color: ChatColors.alpha(ChatColors.red, 0.08)
    RowLayout {
        id: bannerRow
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8
        Icon {
            name: "exclamationmark.triangle.fill"
            size: 12
            color: ChatColors.red
            Accessible.ignored: true
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "errorText"
            textFormat: Text.PlainText
            text: banner.chat.errorBannerText
            font: Theme.caption
            color: ChatColors.red
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        DiagnosticButton {
            objectName: "closeBannerButton"
            symbol: "xmark"
            symbolSize: 10
            tip: qsTr("Dismiss")
            Layout.alignment: Qt.AlignTop
            onClicked: banner.chat.dismissError()
        }
    }
}
