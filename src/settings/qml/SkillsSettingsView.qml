import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Skills pane of the settings window: the built-in skills and the user's own, each with a
// switch, and the New Skill sheet. The window sets paneVisible while the pane's tab is current
// and the window is shown; a test may pass its own view model.
Item {
    id: pane

    property bool paneVisible: false
    property QtObject viewModel: null

    implicitWidth: 580
    implicitHeight: 560

    Component {
        id: ownViewModel
        SkillsSettingsViewModel {}
    }
    Component.onCompleted: {
        if (!viewModel)
            viewModel = ownViewModel.createObject(pane)
        if (paneVisible)
            viewModel.appear()
    }
    onPaneVisibleChanged: {
        if (!viewModel)
            return
        if (paneVisible)
            viewModel.appear()
        else
            viewModel.disappear()
    }

    Loader {
        anchors.fill: parent
        active: pane.viewModel !== null
        sourceComponent: content
    }

    Component {
        id: content

        Item {
            id: body
            readonly property SkillsSettingsViewModel vm: pane.viewModel
            readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
            // The row whose confirmation is showing: {id, name}.
            property var resetTarget: null
            property var deleteTarget: null
            // The switch that had the keys when its change made the list anew: the new row's
            // switch takes them back, rather than leaving them on nothing.
            property string keysBackTo: ""

            component Caption: Label {
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            component SectionHeader: Label {
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.primaryText
                Layout.topMargin: Theme.spacingL
            }
            component Group: Rectangle {
                default property alias rows: groupColumn.data
                Layout.fillWidth: true
                implicitHeight: groupColumn.implicitHeight + 2 * Theme.spacingM
                radius: 8
                color: Theme.controlBackground
                border.width: 1
                border.color: Theme.divider
                ColumnLayout {
                    id: groupColumn
                    x: Theme.spacingL
                    y: Theme.spacingM
                    width: parent.width - 2 * Theme.spacingL
                    spacing: Theme.spacingS
                }
            }
            // Shows the stored state, which a screen reader says as on or off: a click asks for the
            // change (onClicked) and the switch goes back to showing the store, which answers.
            component StateSwitch: Switch {
                id: sw
                property bool value
                checked: value
                onToggled: checked = Qt.binding(() => sw.value)
                padding: 0
                indicator: Rectangle {
                    implicitWidth: 32
                    implicitHeight: 18
                    radius: 9
                    color: sw.checked ? Theme.accent : Theme.divider
                    Rectangle {
                        x: sw.checked ? parent.width - width - 2 : 2
                        y: 2
                        width: 14
                        height: 14
                        radius: 7
                        color: "white"
                        border.width: 1
                        border.color: Qt.rgba(0, 0, 0, 0.15)
                    }
                }
            }
            component MiniButton: Button {
                id: mini
                property string symbol
                property color tint: Theme.secondaryText
                font: Theme.caption2
                padding: Theme.spacingXS
                leftPadding: Theme.spacingS
                rightPadding: Theme.spacingS
                Accessible.name: text
                contentItem: Item {
                    implicitWidth: mini.symbol.length > 0 ? 12 : miniText.implicitWidth
                    implicitHeight: Math.max(12, miniText.implicitHeight)
                    Icon {
                        visible: mini.symbol.length > 0
                        anchors.centerIn: parent
                        name: mini.symbol
                        size: 12
                        color: mini.tint
                    }
                    Text {
                        id: miniText
                        visible: mini.symbol.length === 0
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: mini.text
                        font: mini.font
                        color: mini.tint
                    }
                }
                background: Rectangle {
                    radius: Theme.cornerRadius
                    color: mini.down ? Theme.hover : Theme.background
                    border.width: 1
                    border.color: Theme.divider
                }
            }
            component AddSkillButton: Button {
                id: add
                property bool prominent: false
                font: Theme.callout
                text: "Add Skill"
                Accessible.name: text
                leftPadding: Theme.spacingM
                rightPadding: Theme.spacingM
                topPadding: Theme.spacingXS
                bottomPadding: Theme.spacingXS
                contentItem: Row {
                    spacing: Theme.spacingXS
                    Icon {
                        name: "plus"
                        size: 12
                        color: add.prominent ? Theme.accentText : Theme.accent
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: add.text
                        font: add.font
                        color: add.prominent ? Theme.accentText : Theme.accent
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                background: Rectangle {
                    radius: Theme.cornerRadius + 2
                    color: add.prominent ? (add.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                                         : (add.down ? Theme.hover : "transparent")
                }
                onClicked: body.vm.showNewSkillSheet = true
            }
            // One skill: name and description, the row's message, its button and the switch.
            // A row stays while its skill changes (its switch turned, its message set): only its
            // values follow, so the switch with the keys keeps them and a screen reader says its
            // new state rather than the rows made again.
            component SkillRow: RowLayout {
                id: skillRow
                required property int index
                property var skill: ({})
                property string prefix
                property bool hasMenu: false
                default property alias buttons: buttonSlot.data
                // `at`: the control the keys asked from, or null for the pointer's place.
                signal menuRequested(Item at)
                spacing: Theme.spacingM
                Layout.fillWidth: true
                // The menu key, or Shift+F10, on any of the row's controls opens its menu.
                Keys.onPressed: (event) => {
                    const asked = event.key === Qt.Key_Menu
                        || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
                    if (!skillRow.hasMenu || !asked)
                        return
                    event.accepted = true
                    skillRow.menuRequested(skillRow.Window.window ? skillRow.Window.window.activeFocusItem : null)
                }

                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    TapHandler {
                        enabled: skillRow.hasMenu
                        acceptedButtons: Qt.RightButton
                        onTapped: skillRow.menuRequested(null)
                    }
                    Label {
                        objectName: skillRow.prefix + "Name" + skillRow.index
                        // The switch says it ("Enable …"): a reader need not meet it twice.
                        Accessible.ignored: true
                        Accessible.name: ""
                        textFormat: Text.PlainText
                        text: skillRow.skill.name
                        font: Theme.body
                        color: Theme.primaryText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        text: skillRow.skill.description
                        font: Theme.caption
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: skillRow.prefix + "Error" + skillRow.index
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        text: skillRow.skill.rowError
                        font: Theme.caption
                        color: body.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Row { id: buttonSlot; spacing: Theme.spacingS }
                StateSwitch {
                    id: rowSwitch
                    readonly property string key: skillRow.prefix + ":" + skillRow.skill.id
                    objectName: skillRow.prefix + "Switch" + skillRow.index
                    value: skillRow.skill.enabled
                    Accessible.name: "Enable " + skillRow.skill.name
                    onClicked: {
                        if (activeFocus)
                            body.keysBackTo = key
                        body.vm.setEnabled(skillRow.skill.id, !skillRow.skill.enabled)
                    }
                    Component.onCompleted: {
                        if (body.keysBackTo === key) {
                            body.keysBackTo = ""
                            Qt.callLater(() => rowSwitch.forceActiveFocus(Qt.OtherFocusReason))
                        }
                    }
                }
            }

            // Beside the view, not in it: a second child would undo the view's content size.
            FocusInView { flickable: scroll.contentItem }

            ScrollView {
                id: scroll
                anchors.fill: parent
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: scroll.availableWidth - 2 * Theme.spacingXL
                    x: Theme.spacingXL
                    spacing: Theme.spacingM

                    SectionHeader { text: "Built-in Skills" }
                    Group {
                        objectName: "builtInGroup"
                        Label {
                            visible: body.vm.builtInSkills.length === 0
                            text: "No built-in skills found"
                            font: Theme.body
                            color: Theme.secondaryText
                        }
                        Repeater {
                            model: body.vm.builtInSkills.length
                            delegate: SkillRow {
                                id: builtInRow
                                prefix: "builtIn"
                                skill: body.vm.builtInSkills[index] || ({})
                                MiniButton {
                                    objectName: "resetButton" + builtInRow.index
                                    text: "Reset"
                                    Accessible.name: "Reset " + builtInRow.skill.name
                                    onClicked: body.resetTarget = { id: builtInRow.skill.id, name: builtInRow.skill.name }
                                }
                            }
                        }
                    }

                    SectionHeader { text: "Your Skills" }
                    Group {
                        objectName: "userGroup"
                        ColumnLayout {
                            objectName: "userEmptyState"
                            visible: body.vm.userSkills.length === 0
                            spacing: 8
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            Label {
                                text: "No custom skills yet."
                                font: Theme.callout
                                color: Theme.secondaryText
                                Layout.alignment: Qt.AlignHCenter
                            }
                            Caption {
                                text: "Skills are reusable AI behaviours. Create one with the button below, or add .md files to "
                                      + body.vm.skillsFolder + "."
                                horizontalAlignment: Text.AlignHCenter
                                Layout.leftMargin: 8
                                Layout.rightMargin: 8
                            }
                            AddSkillButton {
                                objectName: "addSkillEmpty"
                                prominent: true
                                Layout.alignment: Qt.AlignHCenter
                            }
                        }
                        Repeater {
                            model: body.vm.userSkills.length
                            delegate: SkillRow {
                                id: userRow
                                prefix: "user"
                                skill: body.vm.userSkills[index] || ({})
                                MiniButton {
                                    objectName: "deleteButton" + userRow.index
                                    symbol: "trash"
                                    tint: body.red
                                    Accessible.name: "Delete " + userRow.skill.name
                                    onClicked: body.deleteTarget = { id: userRow.skill.id, name: userRow.skill.name }
                                }
                                hasMenu: true
                                onMenuRequested: (at) => {
                                    rowMenu.skillId = userRow.skill.id
                                    rowMenu.open(at)
                                }
                            }
                        }
                        AddSkillButton { objectName: "addSkill" }
                    }
                    // Files of the folder that are no skill the list can show, each with why.
                    Repeater {
                        model: body.vm.unloadedSkills
                        delegate: Caption {
                            required property string modelData
                            required property int index
                            objectName: "unloadedSkill" + index
                            text: modelData
                            color: body.red
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Caption { text: "Drop .md files into the skills folder to add skills manually." }
                    Item { implicitHeight: Theme.spacingXL }
                }
            }

            // A skill made by the sheet is said as its row appears; the keys go back to the
            // button that opened the sheet.
            Connections {
                target: body.vm.sheet
                function onFinished() { Outcomes.say(body, "Created \u201c" + body.vm.sheet.name.trim() + "\u201d") }
            }

            // Edit and Duplicate of one of the user's skills.
            MenuOnDemand {
                id: rowMenu
                property string skillId
                menu: Component {
                    Menu {
                        objectName: "skillMenu"
                        MenuItem {
                            objectName: "skillMenuEdit"
                            text: "Edit"
                            onTriggered: body.vm.edit(rowMenu.skillId)
                        }
                        MenuItem {
                            objectName: "skillMenuDuplicate"
                            text: "Duplicate"
                            onTriggered: body.vm.duplicate(rowMenu.skillId)
                        }
                    }
                }
            }

            PopupOnDemand {
                anchors.fill: parent
                shown: body.resetTarget !== null
                onClosed: body.resetTarget = null
                popup: Component {
                    SettingsConfirmation {
                        objectName: "resetDialog"
                        title: body.resetTarget ? "Reset \"" + body.resetTarget.name + "\"?" : ""
                        message: "This will discard any edits and restore the original built-in content."
                        destructiveText: "Reset to Default"
                        onConfirmed: body.vm.resetToDefault(body.resetTarget.id)
                    }
                }
            }
            PopupOnDemand {
                anchors.fill: parent
                shown: body.deleteTarget !== null
                onClosed: body.deleteTarget = null
                popup: Component {
                    SettingsConfirmation {
                        objectName: "deleteDialog"
                        title: body.deleteTarget ? "Delete \"" + body.deleteTarget.name + "\"?" : ""
                        message: "This will permanently remove this skill. This cannot be undone."
                        destructiveText: "Delete Skill"
                        onConfirmed: {
                            const name = body.deleteTarget.name
                            body.vm.deleteSkill(body.deleteTarget.id)
                            Outcomes.say(body, "Deleted \u201c" + name + "\u201d")
                        }
                    }
                }
            }

            PopupOnDemand {
                anchors.fill: parent
                shown: body.vm.showNewSkillSheet
                onClosed: body.vm.showNewSkillSheet = false
                popup: Component {
                    NewItemSheet {
                        objectName: "newSkillSheet"
                        sheet: body.vm.sheet
                    }
                }
            }
        }
    }
}
