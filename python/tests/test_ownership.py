# SPDX-License-Identifier: BSD-3-Clause
"""Who owns what: nothing Python holds can outlive what it points to."""

import gc

import numpy as np
import pytest

import klnimage
from conftest import QT_MAJOR, qt

QImage = qt.QtGui.QImage
sip = __import__('PyQt{}.sip'.format(QT_MAJOR), fromlist=['sip'])


def solid(width, height, rgb):
    image = QImage(width, height, QImage.Format.Format_RGB32)
    image.fill(qt.QtGui.QColor(*rgb))
    return image


def test_assignment_gives_the_widget_its_own_copy(view):
    mine = solid(8, 6, (10, 20, 30))
    view.image = mine
    assert view.image is not mine
    mine.fill(qt.QtGui.QColor(200, 0, 0))
    assert view.image.pixelColor(0, 0) == qt.QtGui.QColor(10, 20, 30)
    # Reading gives the widget's own picture: changing it changes the view.
    view.image.fill(qt.QtGui.QColor(0, 99, 0))
    view.resize(8, 6)
    assert view.grab().toImage().pixelColor(3, 3) == qt.QtGui.QColor(0, 99, 0)


@pytest.mark.parametrize('member', ['image', 'overlayImage', 'spareImage1'])
def test_a_replaced_picture_raises_runtime_error_instead_of_crashing(view, member):
    setattr(view, member, solid(4, 4, (1, 2, 3)))
    old = getattr(view, member)
    setattr(view, member, solid(5, 5, (4, 5, 6)))
    with pytest.raises(RuntimeError):
        old.width()
    assert getattr(view, member).width() == 5
    setattr(view, member, None)
    assert getattr(view, member) is None


@pytest.mark.parametrize('setter, member', [('setImage', 'image'),
                                            ('setOverlayImage', 'overlayImage')])
def test_set_image_copies_into_the_picture_python_already_holds(view, setter, member):
    getattr(view, setter)(solid(4, 4, (1, 2, 3)))
    held = getattr(view, member)
    mine = solid(6, 2, (7, 8, 9))
    getattr(view, setter)(mine)
    assert held.size() == qt.QtCore.QSize(6, 2)
    assert held.pixelColor(5, 1) == qt.QtGui.QColor(7, 8, 9)
    mine.fill(qt.QtGui.QColor(0, 0, 0))
    assert held.pixelColor(5, 1) == qt.QtGui.QColor(7, 8, 9)


def test_assigning_the_widget_s_own_picture_keeps_it(view):
    own = view.image
    view.image = own
    assert own.width() == 500 and view.image is own


def test_release_images_and_destruction_leave_no_dangling_picture(app, view):
    view.overlayImage = solid(3, 3, (0, 0, 0))
    image, overlay = view.image, view.overlayImage
    view.releaseImages()
    assert view.image is None and view.overlayImage is None
    for picture in (image, overlay):
        with pytest.raises(RuntimeError):
            picture.size()

    parent = qt.QtWidgets.QWidget()
    child = klnimage.KLNImage(parent)
    picture = child.image
    sip.delete(parent)
    with pytest.raises(RuntimeError):
        child.zoomIn()
    with pytest.raises(RuntimeError):
        picture.pixel(0, 0)


def test_pictures_survive_a_garbage_collector_stress(app):
    parent = qt.QtWidgets.QWidget()
    parent.resize(64, 48)
    for round in range(60):
        view = klnimage.KLNImage(parent)
        view.resize(64, 48)
        shade = round * 4
        view.image = solid(32, 24, (shade, 0, 255 - shade))
        view.overlayImage = solid(2, 2, (0, 255, 0))
        view.overlayEnabled = view.overlayVisible = round % 2 == 0
        array = np.full((24, 32), shade, np.uint8)
        if round % 3 == 0:
            view.setArray(array)
        kept = view.image
        del array
        gc.collect()
        view.setZoomIn(2)
        frame = view.grab().toImage()
        centre = frame.pixelColor(32, 24)
        if round % 3 == 0:
            assert centre == qt.QtGui.QColor(shade, shade, shade)
        else:
            assert centre == qt.QtGui.QColor(shade, 0, 255 - shade)
        assert kept.width() == 32
        if round % 2:
            sip.delete(view)
        else:
            view.setParent(None)
            del view
        gc.collect()
        with pytest.raises(RuntimeError):
            kept.width()


@pytest.mark.parametrize('call', [
    lambda v: setattr(v, 'image', 'scan.png'),
    lambda v: setattr(v, 'overlayImage', 42),
    lambda v: setattr(v, 'originX', 'left'),
    lambda v: setattr(v, 'overlayRect', (0, 0, 1, 1)),
    lambda v: v.setZoomIn('8'),
    lambda v: v.setGridColor(3.5),
    lambda v: v.mapToImage('here'),
    lambda v: v.renderFrame(None),
    lambda v: klnimage.KLNImage.frameRectFor(1, 2, 3, 4, 5, True),
    lambda v: v.setArray([[1, 2], [3, 4]]),
    lambda v: v.setImage(None),
], ids=['image', 'overlayImage', 'originX', 'overlayRect', 'setZoomIn', 'setGridColor',
        'mapToImage', 'renderFrame', 'frameRectFor', 'setArray', 'setImage'])
def test_wrong_argument_types_raise_type_error(view, call):
    with pytest.raises(TypeError):
        call(view)


def test_import_next_to_pyqt_and_class_names(app):
    assert issubclass(klnimage.KLNImage, klnimage.KLImage)
    assert issubclass(klnimage.KLImage, qt.QtWidgets.QWidget)
    parent = qt.QtWidgets.QWidget()
    klnimage.KLNImage(parent).setObjectName('view')
    # Qt hands the widget back as the class it is.
    found = parent.findChild(qt.QtWidgets.QWidget, 'view')
    assert type(found) is klnimage.KLNImage
