// The window's OpenGL display: the composed NV12 picture of the display
// buffer goes into two textures (luma, interleaved chroma) and one quad over
// the whole window converts it to RGB in a fragment shader; then the status
// overlay is painted over it.
#include "app/process_image.h"

#include <QOpenGLShader>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QPushButton>

namespace {

// Attribute locations above those the painter's own shaders use (0 to 2).
const GLuint ATTRIB_VERTEX = 3;
const GLuint ATTRIB_TEXTURE = 4;

// One triangle strip over the whole viewport; texture row 0 (the buffer's
// first row) at the top.
const GLfloat vertexVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat textureVertices[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

const char *const s_pszVertexSrc = "attribute vec4 vertexIn;\n"
                                   "attribute vec2 textureIn;\n"
                                   "varying vec2 textureOut;\n"
                                   "void main(void)\n"
                                   "{\n"
                                   "    gl_Position = vertexIn;\n"
                                   "    textureOut = textureIn;\n"
                                   "}\n";

const char *const s_pszFragSrc_NV12 = "varying vec2 textureOut;\n"
                                      "uniform sampler2D tex_y;\n"
                                      "uniform sampler2D tex_uv;\n"
                                      "void main(void)\n"
                                      "{\n"
                                      "    vec3 yuv;\n"
                                      "    vec3 rgb;\n"
                                      "    yuv.x = texture2D(tex_y, textureOut).r;\n"
                                      "    yuv.yz = texture2D(tex_uv, textureOut).ra - 0.5;\n"
                                      "    rgb = mat3( 1,       1,         1,\n"
                                      "                0,       -0.39465,  2.03211,\n"
                                      "                1.13983, -0.58060,  0) * yuv;\n"
                                      "    gl_FragColor = vec4(rgb, 1);\n"
                                      "}\n";

// Byte offset of layer i (luma, then chroma) in the display buffer.
const int LAYER_OFFSET = CProcessImage::WINDOW_WIDTH * CProcessImage::WINDOW_HEIGHT;

} // namespace

void CProcessImage::SetupTexturesLayerFormat()
{
    m_nVideoFormat = MYCVF_NV12;
    m_anLayerPixelFomat[0] = GL_RED;
    m_anLayerPixelFomat[1] = GL_LUMINANCE_ALPHA;
}

const char *CProcessImage::GetFragmentShader()
{
    return MYCVF_NV12 == m_nVideoFormat ? s_pszFragSrc_NV12 : "";
}

void CProcessImage::initializeGL()
{
    initializeOpenGLFunctions();
    QOpenGLShader *pVertexShader = new QOpenGLShader(QOpenGLShader::Vertex, this);
    pVertexShader->compileSourceCode(s_pszVertexSrc);
    QOpenGLShader *pFragmentShader = new QOpenGLShader(QOpenGLShader::Fragment, this);
    pFragmentShader->compileSourceCode(GetFragmentShader());

    m_pGLProgram = new QOpenGLShaderProgram;
    m_pGLProgram->addShader(pVertexShader);
    m_pGLProgram->addShader(pFragmentShader);
    m_pGLProgram->bindAttributeLocation("vertexIn", ATTRIB_VERTEX);
    m_pGLProgram->bindAttributeLocation("textureIn", ATTRIB_TEXTURE);
    m_pGLProgram->link();
    m_pGLProgram->bind();
    GetTextureUniformLocation();
    glVertexAttribPointer(ATTRIB_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, vertexVertices);
    glEnableVertexAttribArray(ATTRIB_VERTEX);
    glVertexAttribPointer(ATTRIB_TEXTURE, 2, GL_FLOAT, GL_FALSE, 0, textureVertices);
    glEnableVertexAttribArray(ATTRIB_TEXTURE);
    RecreateTexturesSurface();
    // Off again until the quad is drawn: the painter draws with the arrays
    // switched on, and it must never read past these four vertices.
    glDisableVertexAttribArray(ATTRIB_VERTEX);
    glDisableVertexAttribArray(ATTRIB_TEXTURE);
    m_pGLProgram->release();
}

void CProcessImage::GetTextureUniformLocation()
{
    if (MYCVF_NV12 != m_nVideoFormat || nullptr == m_pGLProgram) {
        m_nTextureCount = 0;
        return;
    }
    m_nTextureCount = 2;
    m_anTextureUniform[0] = static_cast<GLuint>(m_pGLProgram->uniformLocation("tex_y"));
    m_anTextureUniform[1] = static_cast<GLuint>(m_pGLProgram->uniformLocation("tex_uv"));
}

void CProcessImage::RecreateTexturesSurface()
{
    for (GLuint &nTexture : m_anTextureID) {
        if (0 != nTexture)
            glDeleteTextures(1, &nTexture);
        nTexture = 0;
    }
    for (int i = 0; i < m_nTextureCount; ++i) {
        glGenTextures(1, &m_anTextureID[i]);
        glBindTexture(GL_TEXTURE_2D, m_anTextureID[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void CProcessImage::OnImageDimensionChanged()
{
    m_anLayerWidth[0] = m_nWidth;
    m_anLayerHeight[0] = m_nHeight;
    m_anLayerWidth[1] = m_nWidth / 2;
    m_anLayerHeight[1] = m_nHeight / 2;
    RecreateTexturesSurface();
}

void CProcessImage::PaintOpengl()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (0 == m_nTextureCount || nullptr == m_pGLProgram || nullptr == m_pDisplayBuffer)
        return;
    {
        // The preview thread writes the buffer under the same lock; the
        // uploads copy it before they return.
        std::lock_guard<std::mutex> lock(m_DisplayMutex);
        if (!m_bDisplayValid)
            return;
        m_pGLProgram->bind();
        if (0 == m_nWidth || 0 == m_nHeight) {
            m_nWidth = WINDOW_WIDTH;
            m_nHeight = WINDOW_HEIGHT;
            OnImageDimensionChanged();
        }
        for (int i = 0; i < m_nTextureCount; ++i) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, m_anTextureID[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, m_anLayerPixelFomat[i], m_anLayerWidth[i], m_anLayerHeight[i], 0,
                         static_cast<GLenum>(m_anLayerPixelFomat[i]), GL_UNSIGNED_BYTE,
                         m_pDisplayBuffer + i * LAYER_OFFSET);
            m_pGLProgram->setUniformValue(static_cast<int>(m_anTextureUniform[i]), i);
        }
    }
    glViewport(0, 0, width(), height());
    // The painter may have used the array buffer and the attribute state
    // since the set-up: the quad's client-side arrays are given again, and
    // switched off after the draw so the painter never reads them.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(ATTRIB_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, vertexVertices);
    glEnableVertexAttribArray(ATTRIB_VERTEX);
    glVertexAttribPointer(ATTRIB_TEXTURE, 2, GL_FLOAT, GL_FALSE, 0, textureVertices);
    glEnableVertexAttribArray(ATTRIB_TEXTURE);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(ATTRIB_VERTEX);
    glDisableVertexAttribArray(ATTRIB_TEXTURE);
    glFlush();
    glActiveTexture(GL_TEXTURE0);
    m_pGLProgram->release();
}

void CProcessImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_bLoading) {
        PaintLoadingState(&painter);
    } else if (!m_strStartFault.isEmpty()) {
        PaintStartFault(&painter);
    } else if (m_bUpdate) {
        m_bUpdate = false;
        // Without an OpenGL context (its creation failed) there is no
        // picture to draw, only the texts over the empty window.
        if (isValid()) {
            // The painter's own GL state is set aside while the picture is drawn.
            painter.beginNativePainting();
            if (nullptr != m_pShowCompositeButton && m_pShowCompositeButton->isDefault()) {
                PaintOpengl();
            } else {
                glClearColor(0.15f, 0.15f, 0.15f, 0.0f);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            painter.endNativePainting();
        }
        PaintEveryChannelEncodeInfo(&painter);
        PaintChannelSendInfo(&painter);
    }
    painter.end();
}
