import QtQuick
import QtQuick.Layouts
import Kestrune

// An image block: a local file drawn at most 400 by 300, loaded off the main thread; a remote
// address, a plain path or a file that cannot be shown gives the photo symbol and the label.
Item {
    id: root

    property string alt
    property string url

    // The fallback label's address was clicked.
    signal linkActivated(string link)
    readonly property string localSource: TextLinks.localImageSource(url)
    readonly property bool showsImage: localSource.length > 0 && picture.status !== Image.Error

    implicitWidth: showsImage ? picture.paintedWidth : fallback.implicitWidth
    implicitHeight: showsImage ? Math.max(1, picture.paintedHeight) : fallback.implicitHeight

    Image {
        id: picture
        objectName: "markdownImage"
        visible: root.showsImage
        width: Math.min(400, root.width > 0 ? root.width : 400)
        height: 300
        source: root.localSource
        asynchronous: true
        cache: false
        sourceSize: Qt.size(400, 300)
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        verticalAlignment: Image.AlignTop
        Accessible.role: Accessible.Graphic
        Accessible.name: root.alt.length > 0 ? root.alt : qsTr("Image")
    }

    RowLayout {
        id: fallback
        objectName: "imageFallback"
        visible: !root.showsImage
        spacing: 4

        Icon {
            name: "photo"
            color: Theme.secondaryText
            size: 14
        }
        Text {
            readonly property bool isLink: TextLinks.opensAsLink(root.url)
            objectName: "imageFallbackLabel"
            textFormat: Text.PlainText
            text: root.alt.length > 0 ? root.alt : root.url
            color: isLink ? Theme.accent : Theme.secondaryText
            font.family: Theme.caption.family
            font.pointSize: Theme.caption.pointSize
            font.underline: isLink
            Accessible.role: isLink ? Accessible.Link : Accessible.StaticText
            Accessible.onPressAction: if (isLink) root.linkActivated(root.url)

            TapHandler {
                enabled: parent.isLink
                onTapped: root.linkActivated(root.url)
            }
            HoverHandler {
                enabled: parent.isLink
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
