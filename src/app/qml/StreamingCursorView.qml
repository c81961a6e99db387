import QtQuick
import Kestrune

// The bar at the end of a reply that is still arriving. It blinks in steps, and only while the
// text grows: a step is taken with a change of the text, at most twice a second, so that it is
// drawn in the frame that draws the text and a reply that streams draws no frame for its cursor.
// Once the text rests the bar stays lit, and nothing is drawn until it grows again. A fade that
// never ended drew a frame every few milliseconds for as long as a reply streamed: on a machine
// without a GPU, where the processor draws every frame, a core.
Text {
    id: cursor

    // Changes each time the reply's text grows.
    property int growth: 0
    property bool lit: true
    // It starts lit, for a step's time.
    property double steppedAt: Date.now()

    objectName: "streamingCursor"
    text: "|"
    color: Theme.accent
    font.family: Theme.body.family
    font.pointSize: Theme.body.pointSize
    font.weight: Font.Medium
    opacity: lit ? 1 : 0
    Accessible.ignored: true

    onGrowthChanged: {
        const now = Date.now()
        if (now - steppedAt >= ViewEnvironment.scaled(500)) {
            lit = !lit
            steppedAt = now
        }
        rest.restart()
    }
    Timer {
        id: rest
        interval: ViewEnvironment.scaled(600)
        onTriggered: cursor.lit = true
    }
}
