pragma Singleton
import QtQuick

// Colours, spacing and text styles of every view. Colours follow the desktop palette, light or
// dark by the lightness of its window colour, and change with it.
QtObject {
    id: theme

    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property bool dark: systemPalette.window.hslLightness < 0.5

    readonly property color background: systemPalette.window
    readonly property color primaryText: systemPalette.windowText
    readonly property color secondaryText: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.65)
    readonly property color tertiaryText: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.45)
    readonly property color divider: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.12)
    readonly property color hover: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.06)
    // The keyboard focus ring is drawn on the window and on filled (accent) buttons alike: in
    // the text colour it stands out from both, which the accent itself cannot on its own fill.
    readonly property color focusRing: systemPalette.windowText
    readonly property color accent: systemPalette.highlight
    readonly property color accentText: systemPalette.highlightedText
    readonly property color controlBackground: systemPalette.button
    readonly property color yellow: dark ? "#ffd60a" : "#d9a400"
    readonly property color warning: dark ? "#ff9f0a" : "#e07800"

    // Spacing steps.
    readonly property int spacingXXS: 2
    readonly property int spacingXS: 4
    readonly property int spacingS: 6
    readonly property int spacingM: 8
    readonly property int spacingL: 12
    readonly property int spacingXL: 16
    readonly property int spacingXXL: 24
    readonly property int cornerRadius: 4

    // Text styles, from the desktop's own font size.
    readonly property real bodySize: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property font body: Qt.font({ family: Qt.application.font.family, pointSize: bodySize })
    readonly property font headline: Qt.font({ family: Qt.application.font.family, pointSize: bodySize, weight: Font.DemiBold })
    readonly property font callout: Qt.font({ family: Qt.application.font.family, pointSize: bodySize - 0.5 })
    readonly property font caption: Qt.font({ family: Qt.application.font.family, pointSize: Math.max(7, bodySize - 1.5) })
    readonly property font caption2: Qt.font({ family: Qt.application.font.family, pointSize: Math.max(7, bodySize - 2) })

    // The measures of a caption's text and of code, for views that work out their height before
    // they lay their text out.
    readonly property FontMetrics captionMetrics: FontMetrics { font: theme.caption }
    readonly property FontMetrics codeMetrics: FontMetrics {
        font.family: "monospace"
        font.pointSize: theme.caption.pointSize
    }
}
